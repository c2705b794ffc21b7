#!/usr/bin/python3
"""A task that grows an array to its heap's limit (a.push until the catch)
peaks in resident memory within 1.25 times what the same program peaks at on
the C library's allocator (orvantis_libc, built with the benchmarks beside the
program), measured in the same run: one such task, and four at once that hold
their arrays until all four have grown, so that their peaks meet. Each program
runs twice, in turns, and the lower peak of each is compared. Three such tasks
one after the other (each started as soon as the one before has ended, before
that one's heap is deleted) peak within 1.15 times what one task alone peaks
at in the same program: 1.33 times while an ended heap's pages waited for the
allocator's decay beside the next task's heap (the C library's figure for
them moves between 58 and 99 MiB from run to run, too wide an anchor).

The program's own allocator is what this tests; the sanitizer builds run on
their sanitizer's allocator and skip, as does a build without orvantis_libc."""
import os
import tempfile

import orvtest

WORKER = ('MBoxCreate("hold" + getTID());\n'
          'var a = [];\n'
          'try { for (;;) a.push(a.length); } catch (e) {}\n'
          'MBoxPost("grown", String(a.length));\n'
          'MBoxPopWait("hold" + getTID(), 60000);\n')
# Starts the workers, lets them go once all have grown and prints the lengths
# they reached.
BOOT = ('MBoxCreate("grown");\n'
        'var ids = [], lengths = [];\n'
        'for (var k = 0; k < %d; k++) ids.push(createTask("worker.js"));\n'
        'for (var k = 0; k < ids.length; k++) {\n'
        '  var m = MBoxPopWait("grown", 120000); if (!m || !m.msg_valid) break; lengths.push(m.msg_payload);\n'
        '}\n'
        'for (var k = 0; k < ids.length; k++) MBoxPost("hold" + ids[k], "end");\n'
        'for (var k = 0; k < ids.length; k++) waitTask(ids[k]);\n'
        'print("grown " + lengths.join(" "));\n')
# One after the other: each task is let go as soon as it has grown.
BOOT_IN_A_ROW = ('MBoxCreate("grown");\n'
                 'var lengths = [];\n'
                 'for (var k = 0; k < %d; k++) {\n'
                 '  var id = createTask("worker.js");\n'
                 '  var m = MBoxPopWait("grown", 120000); if (!m || !m.msg_valid) break; lengths.push(m.msg_payload);\n'
                 '  MBoxPost("hold" + id, "end"); waitTask(id);\n'
                 '}\n'
                 'print("grown " + lengths.join(" "));\n')
TASKS = [1, 4]
RUNS = 2
FACTOR = 1.25
IN_A_ROW = 3
IN_A_ROW_FACTOR = 1.15
# An array at the heap's limit holds about a million numbers (16 bytes each
# in the engine's array part, 32 MiB the heap's budget).
LEAST_LENGTH = 900000


def peak_kib(program, tmp, tasks):
    r = orvtest.run_measured(["-f", "boot.js"], cwd=tmp, timeout=300, program=program)
    grown = [l for l in r.lines() if l.startswith("grown")]
    lengths = [int(x) for x in grown[0].split()[1:]] if grown else []
    if r.status != 0 or len(lengths) != tasks or min(lengths) < LEAST_LENGTH:
        raise AssertionError("%s: %d tasks did not all grow to the limit (status %d, lengths %s):\n%s"
                             % (program, tasks, r.status, lengths, r.err[-2000:]))
    return r.peak_rss_kb


def main():
    if orvtest.sanitized_build():
        orvtest.skip("a sanitizer's allocator keeps the memory of freed blocks itself")
    libc = os.path.join(orvtest.build_dir(), "bench", "orvantis_libc")
    if not os.access(libc, os.X_OK):
        orvtest.skip("%s is not built (the benchmarks are off)" % libc)
    failures = []
    single = None
    for tasks in TASKS:
        with tempfile.TemporaryDirectory(prefix="orv-test-") as tmp:
            orvtest.write_files(tmp, {"boot.js": BOOT % tasks, "worker.js": WORKER})
            peaks = {orvtest.binary(): [], libc: []}
            for _ in range(RUNS):
                for program in peaks:
                    peaks[program].append(peak_kib(program, tmp, tasks))
            ours, anchor = min(peaks[orvtest.binary()]), min(peaks[libc])
            if tasks == 1:
                single = ours
            print("%d task(s): peak %d KiB, %d KiB on the C library's allocator (%.2fx)"
                  % (tasks, ours, anchor, ours / anchor))
            if ours > FACTOR * anchor:
                failures.append("%d task(s) growing an array to the heap's limit: peak %d KiB, more than %.2f times "
                                "the %d KiB of the same program on the C library's allocator (peaks %s and %s)"
                                % (tasks, ours, FACTOR, anchor, peaks[orvtest.binary()], peaks[libc]))
    with tempfile.TemporaryDirectory(prefix="orv-test-") as tmp:
        orvtest.write_files(tmp, {"boot.js": BOOT_IN_A_ROW % IN_A_ROW, "worker.js": WORKER})
        ours = min(peak_kib(orvtest.binary(), tmp, IN_A_ROW) for _ in range(RUNS))
        print("%d tasks in a row: peak %d KiB, %.2f times one task's" % (IN_A_ROW, ours, ours / single))
        if ours > IN_A_ROW_FACTOR * single:
            failures.append("%d tasks in a row growing an array to the heap's limit: peak %d KiB, more than %.2f "
                            "times the %d KiB of one such task" % (IN_A_ROW, ours, IN_A_ROW_FACTOR, single))
    if failures:
        raise AssertionError("\n".join(failures))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
