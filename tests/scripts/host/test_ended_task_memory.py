#!/usr/bin/python3
"""The memory of ended tasks goes back to the system while the program goes
on: after a burst of tasks has ended, the resident memory of the program comes
back to within 30 MiB of what it was before the burst, while its boot task
still sleeps. Three bursts: many small heaps (64 tasks of 15,000 objects),
large heaps (40 tasks of 100,000 objects), and tasks whose sample blocks held
the memory (40 tasks that each held ten written 2 MB IQData blocks).

The program's own allocator is what this tests; the sanitizer builds run on
their sanitizer's allocator, which keeps its own memory, and skip."""
import os
import subprocess
import tempfile
import threading
import time

import orvtest

OBJECTS = 'var a = []; for (var i = 0; i < %d; i++) a.push({i: i, t: "t" + i});\n'
IQBLOCKS = ('var buf = new Float32Array(524288);\n'
            'for (var i = 0; i < buf.length; i++) buf[i] = (i % 7) * 0.1;\n'
            'var held = [];\n'
            'for (var k = 0; k < 10; k++) { var b = new IQData(); b.setLength(262144); b.setSamples(0, buf);'
            ' held.push(b); }\n')
# Each worker, once it holds its memory, says so and keeps it until the boot
# task lets it end, so that the burst's height does not depend on how the
# machine schedules the workers.
HOLD = ('MBoxCreate("hold" + getTID());\n'
        'new SharedMap("burst").store("built" + getTID(), 1);\n'
        'MBoxPopWait("hold" + getTID(), 120000);\n')
# Says when it is ready, starts the burst once the test has read the memory
# before it (the file "go"), lets the workers end once all hold their memory,
# says when every worker has ended, then sleeps until the test has read the
# program's memory (bounded: the test kills the program when it is done).
BOOT = ('var built = new SharedMap("burst");\n'
        'print("before");\n'
        'for (var k = 0; k < 6000 && IO.getfsize("go") <= 0; k++) sleep(10);\n'
        'var ids = [];\n'
        'for (var k = 0; k < %d; k++) ids.push(createTask("worker.js"));\n'
        'for (var k = 0; k < ids.length; k++)\n'
        '  for (var w = 0; w < 12000 && !built.contains("built" + ids[k]); w++) sleep(10);\n'
        'for (var k = 0; k < ids.length; k++) MBoxPost("hold" + ids[k], "end");\n'
        'for (var k = 0; k < ids.length; k++) waitTask(ids[k]);\n'
        'print("all ended");\n'
        'for (var k = 0; k < 3000; k++) sleep(100);\n')
# name, tasks, worker, the least the burst holds at its height (without it,
# the test shows nothing)
CASES = [
    ("64 tasks of 15,000 objects", 64, OBJECTS % 15000, 64 * 1024),
    ("40 tasks of 100,000 objects", 40, OBJECTS % 100000, 400 * 1024),
    ("40 tasks holding ten written 2 MB IQData", 40, IQBLOCKS, 150 * 1024),
]
ABOVE_BEFORE_KIB = 30 * 1024
# The memory stayed 60 to 170 MiB above for 30 s and more before (the C
# library's allocator, whose thread arenas each kept up to 4 MiB): a deadline
# that a loaded machine leaves room for, far short of that.
DEADLINE_S = 15
BURST_DEADLINE_S = 180


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s in /proc/%d/status" % (key, pid))


class Lines:
    """Reads the program's output in a thread; wait() waits for a line."""

    def __init__(self, p):
        self.seen = []
        self.cond = threading.Condition()
        threading.Thread(target=self._drain, args=(p,), daemon=True).start()

    def _drain(self, p):
        for raw in p.stdout:
            with self.cond:
                self.seen.append(raw.decode("utf-8", "replace"))
                self.cond.notify_all()

    def wait(self, text, deadline):
        with self.cond:
            if not self.cond.wait_for(lambda: any(text in s for s in self.seen), deadline):
                raise AssertionError("no %r after %d s:\n%s" % (text, deadline, "".join(self.seen)[-3000:]))


def burst(name, tasks, worker, height_kib):
    with tempfile.TemporaryDirectory(prefix="orv-test-") as tmp:
        orvtest.write_files(tmp, {"boot.js": BOOT % tasks, "worker.js": worker + HOLD})
        p = subprocess.Popen([orvtest.binary(), "-f", "boot.js"], cwd=tmp, env=orvtest.environment(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            lines = Lines(p)
            lines.wait("before", BURST_DEADLINE_S)
            before = status_kib(p.pid, "VmRSS")
            with open(os.path.join(tmp, "go"), "w") as f:
                f.write("1")
            lines.wait("all ended", BURST_DEADLINE_S)
            peak = status_kib(p.pid, "VmHWM")
            if peak < height_kib:
                raise AssertionError("%s: the burst reached %d KiB only, below %d KiB" % (name, peak, height_kib))
            limit = before + ABOVE_BEFORE_KIB
            start = time.monotonic()
            end = start + DEADLINE_S
            rss = status_kib(p.pid, "VmRSS")
            while rss > limit and time.monotonic() < end:
                time.sleep(0.1)
                rss = status_kib(p.pid, "VmRSS")
            if p.poll() is not None:
                raise AssertionError("%s: the program ended (status %d) before its memory was read"
                                     % (name, p.returncode))
            if rss > limit:
                raise AssertionError("%s: %d s after the last task ended the program still holds %d KiB, "
                                     "%d KiB before the burst (at most %d KiB more expected; %d KiB at its height)"
                                     % (name, DEADLINE_S, rss, before, ABOVE_BEFORE_KIB, peak))
            print("%s: resident %d KiB %.1f s after the burst, %d KiB before it, %d KiB at its height"
                  % (name, rss, time.monotonic() - start, before, peak))
        finally:
            p.kill()
            p.wait()


def main():
    if orvtest.sanitized_build():
        orvtest.skip("a sanitizer's allocator keeps the memory of freed heaps itself")
    failures = []
    for case in CASES:
        try:
            burst(*case)
        except AssertionError as e:
            failures.append(str(e))
    if failures:
        raise AssertionError("\n".join(failures))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
