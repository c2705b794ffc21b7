#!/usr/bin/python3
"""A station's loop at a full disk (a small tmpfs of its own): every 100 ms it
appends a log line with IO.fappendstr and inserts an SQLite row, and each
call fails. Each failure is told once, and once room is back the next
success tells how many more there were: a few lines in all, not one for
every call."""
import os
import re
import tempfile

import orvtest

ROUNDS = 30

SCRIPT = r"""
var db = new SQLite("d");
print("open " + db.open("mnt/rows.db"));
print("create " + (db.execSQL("CREATE TABLE t (i INTEGER, s TEXT)") !== false));
System.exec({command: "/bin/sh", args: ["-c", "dd if=/dev/zero of=mnt/filler bs=4096 2>/dev/null; true"]});
var appended = 0, inserted = 0;
for (var i = 0; i < %(rounds)d; i++) {
    if (IO.fappendstr("mnt/log.txt", "a log line of the station, number " + i + "\n") > 0) appended++;
    if (db.execSQL("INSERT INTO t VALUES (" + i + ", 'a row of the station')") !== false) inserted++;
    sleep(100);
}
print("appended while full " + appended);
print("inserted while full " + inserted);
System.exec({command: "/bin/rm", args: ["-f", "mnt/filler"]});
print("append after " + IO.fappendstr("mnt/log.txt", "after\n"));
print("insert after " + (db.execSQL("INSERT INTO t VALUES (99, 'after')") !== false));
""" % {"rounds": ROUNDS}

APPEND = "IO.fappendstr Error writing file: No space left on device"
INSERT = "bool JSQLite::exec(const char*)() SQL error: database or disk is full"


def main():
    with tempfile.TemporaryDirectory(prefix="orv-repeats-") as tmp:
        with orvtest.small_disk(os.path.join(tmp, "mnt"), "1m"):
            r = orvtest.run_files(tmp, {"boot.js": SCRIPT}, "a loop at a full disk", deadline=240)
    check = orvtest.Checks()
    check(r.value("open") == "true" and r.value("create") == "true", "the database was made", r)
    check(r.value("appended while full") == "0" and r.value("inserted while full") == "0",
          "every call failed while the disk was full", r)
    check(r.value("append after") == "6" and r.value("insert after") == "true", "the calls succeed once there is room", r)
    lines = [l for l in r.err.splitlines() if l.strip()]
    want = [APPEND, INSERT, "%s %d more times" % (APPEND, ROUNDS - 1), "%s %d more times" % (INSERT, ROUNDS - 1)]
    check(sorted(lines) == sorted(want), "%d calls failed, %d lines: %s" % (2 * ROUNDS, len(lines), lines[:8]), r)
    # Each count comes after its first line.
    for first in (APPEND, INSERT):
        at = [i for i, l in enumerate(lines) if l.startswith(first)]
        check(len(at) == 2 and not re.search(r"more times$", lines[at[0]]), "%s: its line, then its count" % first, r)
    check.done()
    print("ok")


if __name__ == "__main__":
    main()
