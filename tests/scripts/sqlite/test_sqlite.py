"""The SQLite class, with the sqlite3 command-line tool as the independent
peer: what each side wrote is what the other reads."""
import os
import subprocess

import orvtest

FUNCS = r"""
function show(v) { return v === undefined ? "undefined" : JSON.stringify(v); }
function err(f) { try { return show(f()); } catch (x) { return "threw " + (x.name || x); } }
"""

MAIN = FUNCS + r"""
var db = new SQLite("any name at all");
print("open=" + db.open("radio.db"));
print("create=" + show(db.execSQL("CREATE TABLE spots (id INTEGER PRIMARY KEY, freq REAL, call TEXT, note)")));
print("insert=" + show(db.execSQL("INSERT INTO spots (freq, call, note) VALUES (14.074, 'DL1ABC', NULL); "
                                    + "INSERT INTO spots (freq, call, note) VALUES (7.0, 'OE3XYZ', 42)")));
print("select=" + show(db.execSQL("SELECT * FROM spots ORDER BY id")));
print("peer rows=" + show(db.execSQL("SELECT call, snr FROM peer ORDER BY call")));
print("bad=" + show(db.execSQL("SELEKT 1")) + " last=" + show(db.getLastErrorMsg()));
print("still=" + show(db.execSQL("SELECT 1 AS one")) + " last=" + show(db.getLastErrorMsg()));
print("half=" + show(db.execSQL("INSERT INTO spots (call) VALUES ('first'); INSERT INTO nowhere VALUES (1)"))
      + " kept=" + show(db.execSQL("SELECT call FROM spots WHERE call = 'first'")));
print("empty sql=" + show(db.execSQL("  -- nothing\n")));
print("types=" + err(function () { return db.open(5); }) + " " + err(function () { return db.execSQL(); }));
print("close=" + db.close() + " after=" + show(db.execSQL("SELECT 1")) + " again=" + db.close());
var before = new SQLite("b");
print("before open=" + show(before.execSQL("SELECT 1")) + " last=" + show(before.getLastErrorMsg()));
print("missing dir=" + before.open("no/such/dir/x.db") + " last=" + show(before.getLastErrorMsg()));
var none = new SQLite();
print("no name: open=" + none.open("radio.db") + " exec=" + show(none.execSQL("SELECT 1"))
      + " last=" + show(none.getLastErrorMsg()) + " close=" + none.close());
print("number name: open=" + new SQLite(5).open("radio.db"));
print("without new=" + err(function () { return SQLite("x"); }));
print("reopen=" + db.open("radio.db") + " " + db.open("other.db") + " " + show(db.execSQL("SELECT count(*) AS n FROM sqlite_master")));
"""

EXPECTED = [
    "open=true",
    "create=[]",
    "insert=[]",
    'select=[{"id":"1","freq":"14.074","call":"DL1ABC","note":"nullptr"},'
    '{"id":"2","freq":"7.0","call":"OE3XYZ","note":"42"}]',
    'peer rows=[{"call":"G4AAA","snr":"-12"},{"call":"K1ZZZ","snr":"nullptr"}]',
    'bad=false last="near \\"SELEKT\\": syntax error"',
    'still=[{"one":"1"}] last="near \\"SELEKT\\": syntax error"',
    'half=false kept=[{"call":"first"}]',
    "empty sql=[]",
    "types=threw TypeError threw TypeError",
    "close=true after=false again=true",
    'before open=false last=""',
    'missing dir=false last="unable to open database file"',
    'no name: open=false exec=undefined last=undefined close=false',
    "number name: open=false",
    "without new=threw TypeError",
    'reopen=true true [{"n":"0"}]',
]


def sqlite3(db, sql):
    return subprocess.run(["sqlite3", db, sql], check=True, capture_output=True, text=True, timeout=30).stdout


def case_with_peer(tmp):
    db = os.path.join(tmp, "radio.db")
    sqlite3(db, "CREATE TABLE peer (call TEXT, snr INTEGER); INSERT INTO peer VALUES ('K1ZZZ', NULL), ('G4AAA', -12);")
    r = orvtest.run_files(tmp, {"boot.js": MAIN}, "SQLite calls")
    orvtest.expect_lines("\n".join(EXPECTED) + "\n", "\n".join(r.lines("boot:0")) + "\n", "answers")
    c = orvtest.Checks()
    schema = sqlite3(db, ".schema spots")
    c("CREATE TABLE spots (id INTEGER PRIMARY KEY, freq REAL, call TEXT, note)" in schema, "schema: " + schema, r)
    rows = sqlite3(db, "SELECT id, typeof(freq), freq, call, quote(note), typeof(note) FROM spots ORDER BY id")
    c(rows == "1|real|14.074|DL1ABC|NULL|null\n2|real|7.0|OE3XYZ|42|integer\n3|null||first|NULL|null\n",
      "rows the peer sees: %r" % rows, r)
    c('bool JSQLite::exec(const char*)() SQL error: near "SELEKT": syntax error' in r.err, "SQL error message", r)
    c("bool JSQLite::exec(const char*)() SQL error: no such table: nowhere" in r.err, "second statement's error", r)
    c("bool JSQLite::open(const char*)() error opening Db: no/such/dir/x.db, error: unable to open database file"
      in r.err, "open error message", r)
    c(os.path.exists(os.path.join(tmp, "other.db")), "open creates a missing file", r)
    c.done(r)


# A second task holds the database in an exclusive transaction: the first
# one's writes and reads answer "database is locked" until it commits.
LOCK_BOOT = FUNCS + r"""
MBoxCreate("locked"); MBoxCreate("go");
var db = new SQLite("a");
db.open("lock.db");
db.execSQL("CREATE TABLE t (v INTEGER)");
createTask("holder.js");
print("holder=" + MBoxPopWait("locked", 20000).msg_valid);
print("write=" + show(db.execSQL("INSERT INTO t VALUES (1)")) + " last=" + show(db.getLastErrorMsg()));
print("read=" + show(db.execSQL("SELECT * FROM t")));
MBoxPost("go", "commit");
var w = timestamp();
while (System.ps().length > 1 && timestamp() - w < 20000) sleep(10);
print("after=" + show(db.execSQL("INSERT INTO t VALUES (1)")) + " " + show(db.execSQL("SELECT * FROM t")));
"""

LOCK_HOLDER = r"""
var db = new SQLite("b");
db.open("lock.db");
db.execSQL("BEGIN EXCLUSIVE");
db.execSQL("INSERT INTO t VALUES (2)");
MBoxPost("locked", "holding");
MBoxPopWait("go", 20000);
db.execSQL("COMMIT");
"""


def case_locked_by_another_task(tmp):
    r = orvtest.run_files(tmp, {"boot.js": LOCK_BOOT, "holder.js": LOCK_HOLDER}, "locked database")
    orvtest.expect_lines("\n".join([
        "holder=true",
        'write=false last="database is locked"',
        "read=false",
        'after=[] [{"v":"2"},{"v":"1"}]',
    ]) + "\n", "\n".join(r.lines("boot:0")) + "\n", "answers")
    rows = sqlite3(os.path.join(tmp, "lock.db"), "SELECT v FROM t")
    if rows != "2\n1\n":
        raise AssertionError("rows the peer sees: %r" % rows)


# Rows beyond the task's heap: the engine's error reaches the script in the
# middle of the result, and the statement has been finished on the way (an
# open statement would keep the table from being dropped).
TOO_BIG = FUNCS + r"""
var db = new SQLite("big");
db.open("big.db");
db.execSQL("CREATE TABLE big (t TEXT); INSERT INTO big VALUES (hex(zeroblob(500000)))");
print("rows=" + err(function () {
    return db.execSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                      + "SELECT i, i || t AS t FROM n, big").length;  // each row a different text
}));
print("drop=" + show(db.execSQL("DROP TABLE big")) + " last=" + show(db.getLastErrorMsg()));
print("close=" + db.close());
"""


def case_engine_error_mid_result(tmp):
    r = orvtest.run_files(tmp, {"boot.js": TOO_BIG}, "rows beyond the heap")
    lines = r.lines("boot:0")
    c = orvtest.Checks()
    c(lines[0].startswith("rows=threw"), "the engine error reaches the script: " + lines[0], r)
    c('drop=[] last=""' in lines, "the statement was finished", r)
    c("close=true" in lines, "close", r)
    c.done(r)
    tables = sqlite3(os.path.join(tmp, "big.db"), "SELECT count(*) FROM sqlite_master")
    if tables != "0\n":
        raise AssertionError("tables left: %r" % tables)


# Many small rows from a database in memory, beyond the task's heap: the row
# loop ends at the first allocation the heap refuses, the rows built go, and
# execSQL throws one RangeError; the task goes on with room in its heap. (A
# loop that went on flooded standard error with a refusal line per
# allocation, tens of thousands here and millions with more rows.)
MANY_ROWS = FUNCS + r"""
var db = new SQLite("many");
db.open(":memory:");
print("rows=" + err(function () {
    return db.execSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000) "
                      + "SELECT i AS a, 'x' || i AS b FROM n").length;
}));
var e = null;
try { db.execSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000) "
                 + "SELECT i AS a, 'x' || i AS b FROM n"); } catch (x) { e = x; }
print("again=" + (e instanceof RangeError) + " " + e.message);
print("after=" + show(db.execSQL("SELECT 1 AS one")));
var big = []; for (var i = 0; i < 1000; i++) big.push({i: i, t: "t" + i});
print("room=" + big.length);
"""
# The refusal lines one failed allocation prints as the engine collects and
# tries again, for the two calls, with room to spare.
MAX_ERR_LINES = 100


def case_rows_beyond_the_heap_end_the_loop(tmp):
    orvtest.write_files(tmp, {"boot.js": MANY_ROWS})
    status, out, lines, first = orvtest.run_counting_err(tmp, ["-f", "boot.js"], MAX_ERR_LINES, 120)
    what = "status %s, %d error lines, first:\n%s\n--- stdout:\n%s" % (status, lines, first, out[-3000:])
    assert status == 0 and lines <= MAX_ERR_LINES, what
    r = orvtest.Result(status, out, first)
    orvtest.expect_lines("\n".join([
        "rows=threw RangeError",
        "again=true execSQL() : the result rows do not fit in the task's heap",
        'after=[{"one":"1"}]',
        "room=1000",
    ]) + "\n", "\n".join(r.lines("boot:0")) + "\n", what)


# An error of the script's own while a row is stored (a setter on the
# arrays' prototype) reaches the script as it is: it is no refusal of the
# heap. Once the setter is gone, the same statement answers its rows.
SETTER_THROWS = FUNCS + r"""
var db = new SQLite("s");
db.open(":memory:");
Object.defineProperty(Array.prototype, "0", {configurable: true,
                                             set: function (v) { throw new Error("mine"); }});
var e = null;
try { db.execSQL("SELECT 1 AS one"); } catch (x) { e = x; }
print("setter=" + (e && e.name) + " " + (e && e.message));
delete Array.prototype[0];
print("after=" + show(db.execSQL("SELECT 1 AS one")));
"""


def case_script_error_while_a_row_is_stored(tmp):
    r = orvtest.run_files(tmp, {"boot.js": SETTER_THROWS}, "a setter that throws")
    orvtest.expect_lines("setter=Error mine\nafter=[{\"one\":\"1\"}]\n", "\n".join(r.lines("boot:0")) + "\n",
                         r.dump())


# Every column is an own property of its row, whatever its name; a later
# column of the same name replaces an earlier one.
COLUMNS = FUNCS + r"""
var db = new SQLite("c");
db.open("c.db");
var rows = db.execSQL("SELECT 1 AS __proto__, 2 AS b, 3 AS toString, 4 AS hasOwnProperty");
print("names=" + show(Object.keys(rows[0])) + " own=" + Object.prototype.hasOwnProperty.call(rows[0], "__proto__")
      + " prototype=" + (Object.getPrototypeOf(rows[0]) === Object.prototype));
print("values=" + rows[0].__proto__ + rows[0].b + rows[0].toString + rows[0].hasOwnProperty);
print("same=" + show(db.execSQL("SELECT 1 AS a, 2 AS a")));
"""


def case_column_names(tmp):
    r = orvtest.run_files(tmp, {"boot.js": COLUMNS}, "column names")
    orvtest.expect_lines("\n".join([
        'names=["__proto__","b","toString","hasOwnProperty"] own=true prototype=true',
        "values=1234",
        'same=[{"a":"2"}]',
    ]) + "\n", "\n".join(r.lines("boot:0")) + "\n", "answers")


# SQL text or a path with a zero byte: SQLite would see only what comes
# before it, so nothing is run (or opened) and the call answers false.
ZERO = FUNCS + r"""
var db = new SQLite("z");
print("open=" + db.open("z.db\u0000.bak") + " last=" + show(db.getLastErrorMsg()));
db.open("z.db");
db.execSQL("CREATE TABLE t (v TEXT)");
print("exec=" + show(db.execSQL("INSERT INTO t VALUES ('before'); \u0000 INSERT INTO t VALUES ('after')"))
      + " last=" + show(db.getLastErrorMsg()));
print("rows=" + show(db.execSQL("SELECT v FROM t")));
"""


def case_zero_bytes(tmp):
    r = orvtest.run_files(tmp, {"boot.js": ZERO}, "zero bytes")
    orvtest.expect_lines("\n".join([
        'open=false last="the path holds a zero byte"',
        'exec=false last="the SQL text holds a zero byte"',
        "rows=[]",
    ]) + "\n", "\n".join(r.lines("boot:0")) + "\n", "answers")
    c = orvtest.Checks()
    c(sorted(os.listdir(tmp)) == ["boot.js", "z.db"], "files: %s" % os.listdir(tmp), r)
    c("bool JSQLite::exec(const char*)() SQL error: the SQL text holds a zero byte" in r.err, "exec message", r)
    c("bool JSQLite::open(const char*)() error opening Db: z.db, error: the path holds a zero byte" in r.err,
      "open message", r)
    c.done(r)
    rows = sqlite3(os.path.join(tmp, "z.db"), "SELECT count(*) FROM t")
    if rows != "0\n":
        raise AssertionError("rows the peer sees: %r" % rows)


# A statement that never ends (it counts without a bound): a kill interrupts
# it, execSQL throws "Operation cancelled, task killed", and the task is
# gone. Uninterrupted, the statement never ends; the bound leaves room for
# the slowest build on a loaded machine.
KILL_BOUND_MS = 5000


def case_kill_ends_a_long_statement(tmp):
    r = orvtest.kill_child(tmp, 'var s = new SQLite("k"); s.open("k.db");\n'
                                's.execSQL("with recursive c(x) as (select 1 union all select x + 1 from c) '
                                'select count(*) from c");', "kill during a long statement", ready="childWaited(300)",
                           end_within_ms=KILL_BOUND_MS)
    assert "unexpected end: Operation cancelled, task killed" in r.err, r.dump()


orvtest.run_cases([case_with_peer, case_locked_by_another_task, case_engine_error_mid_result,
                   case_rows_beyond_the_heap_end_the_loop, case_script_error_while_a_row_is_stored, case_column_names,
                   case_zero_bytes, case_kill_ends_a_long_statement], prefix="orv-sqlite-")
