#!/usr/bin/python3
"""A task that grows an array to its heap's limit (a.push until the catch)
peaks in resident memory within 1.25 times what the same program peaks at on
the C library's allocator (orvantis_libc, built with the benchmarks beside the
program), measured in the same run: one such task, and four at once that hold
their arrays until all four have grown, so that their peaks meet. Each program
runs twice, in turns, and the lower peak of each is compared.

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
TASKS = [1, 4]
RUNS = 2
FACTOR = 1.25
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
    for tasks in TASKS:
        with tempfile.TemporaryDirectory(prefix="orv-test-") as tmp:
            orvtest.write_files(tmp, {"boot.js": BOOT % tasks, "worker.js": WORKER})
            peaks = {orvtest.binary(): [], libc: []}
            for _ in range(RUNS):
                for program in peaks:
                    peaks[program].append(peak_kib(program, tmp, tasks))
            ours, anchor = min(peaks[orvtest.binary()]), min(peaks[libc])
            print("%d task(s): peak %d KiB, %d KiB on the C library's allocator (%.2fx)"
                  % (tasks, ours, anchor, ours / anchor))
            if ours > FACTOR * anchor:
                failures.append("%d task(s) growing an array to the heap's limit: peak %d KiB, more than %.2f times "
                                "the %d KiB of the same program on the C library's allocator (peaks %s and %s)"
                                % (tasks, ours, FACTOR, anchor, peaks[orvtest.binary()], peaks[libc]))
    if failures:
        raise AssertionError("\n".join(failures))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
