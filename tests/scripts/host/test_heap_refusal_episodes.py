#!/usr/bin/python3
"""A script that fills its heap to the budget and catches the failure: the
refusals of one fill print one line (and a count when the script lets go, a
small one: the engine gives up its compaction of a full heap soon),
the catch runs soon, and the task goes on working; a later fill prints its
own line again."""
import re

import orvtest

# Five properties per row, the same interned string in each: the heap fills
# with a hundred thousand small objects, and the catch lets them go. `mark`
# follows the fill, so that the catch tells how long the heap was at its limit.
PAD = "var pad = ''; for (var q = 0; q < 100; q++) pad += 'y';\n"
FILL = r"""
var rows = []; var mark = Date.now();
try { for (var i = 1; ; i++) { var o = {}; o.c0 = pad + i; o.c1 = pad + i; o.c2 = pad + i;
      o.c3 = pad + i; o.c4 = pad + i; rows[i - 1] = o; if (i % 1000 == 0) mark = Date.now(); } }
catch (e) { var n = rows.length; rows = null; print("caught after " + n); }
print("at limit ms " + (Date.now() - mark));
var again = []; for (var j = 0; j < 10000; j++) again.push(pad + j);
print("after " + again.length);
again = null;
"""
# The first refusal of a fill, and the count of the others once it ends.
REFUSAL = re.compile(r"Sandbox maximum allocation size reached, \d+ requested in sandbox_(re)?alloc\n")
COUNT = re.compile(r"Sandbox maximum allocation size reached (\d+) more times\n")
# With each refusal printed, one fill printed 33 million lines (2.4 GB), and
# its catch ran 72 s after the heap reached its limit (2 minutes on a loaded
# machine); the lines are counted as they come and the run ends at the 101st.
MAX_ERR_LINES = 100
# The refusals of one fill, as its count line tells (whatever the machine's
# load): about 1,400 (2,800 while the error itself was refused too); without
# the engine's compaction cut-off, 33.6 million.
MAX_REFUSALS = 100000
AT_LIMIT_MS = 60000
# Only a guard against a hang: a fill takes about 20 s in the thread
# sanitizer build, most of it before the heap reaches its limit.
DEADLINE = 420


def check_fills(tmp, fills):
    name = "fill%d" % fills
    script = PAD + FILL * fills
    orvtest.write_files(tmp, {name + ".js": script})
    status, out, count, err = orvtest.run_counting_err(tmp, ["-f", name + ".js"], MAX_ERR_LINES, DEADLINE,
                                                       keep=MAX_ERR_LINES + 1)
    r = orvtest.Result(status, out, err)
    c = orvtest.Checks()
    c(count <= MAX_ERR_LINES, "more than %d lines of standard error" % MAX_ERR_LINES, r)
    c(status == 0, "status %s (None: killed)" % status, r)
    lines = err.splitlines(True)
    c(all(REFUSAL.fullmatch(l) or COUNT.fullmatch(l) for l in lines), "other lines on standard error", r)
    c(sum(1 for l in lines if REFUSAL.fullmatch(l)) == fills, "not one refusal line for each of %d fills" % fills, r)
    counts = [int(m.group(1)) for m in map(COUNT.fullmatch, lines) if m]
    c(len(counts) == fills and max(counts) <= MAX_REFUSALS,
      "not one count line of at most %d refusals for each of %d fills" % (MAX_REFUSALS, fills), r)
    task = r.lines("boot:0")
    caught = [l for l in task if l.startswith("caught after ")]
    c(len(caught) == fills and all(int(l.split()[-1]) > 0 for l in caught), "the catch of each fill, after rows", r)
    waits = [int(l.split()[-1]) for l in task if l.startswith("at limit ms ")]
    c(len(waits) == fills and max(waits) <= AT_LIMIT_MS,
      "the catch more than %d ms after the heap reached its limit" % AT_LIMIT_MS, r)
    c(task.count("after 10000") == fills, "the task works after each catch", r)
    c.done(r)


def one_fill(tmp):
    check_fills(tmp, 1)


def two_fills(tmp):
    check_fills(tmp, 2)


orvtest.run_cases([one_fill, two_fills], prefix="orv-heap-refusal-")
