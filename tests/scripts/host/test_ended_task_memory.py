#!/usr/bin/python3
"""The memory of ended tasks goes back to the system while the program goes
on: after a burst of forty tasks that each build 100,000 small objects and
end, the resident memory of the program falls below 200 MiB while its boot
task still sleeps.

The C library allocator of the normal build is what this tests; the sanitizer
builds run on their sanitizer's allocator, which keeps its own memory, and
skip."""
import subprocess
import tempfile
import threading
import time

import orvtest

TASKS = 40
WORKER = 'var a = []; for (var i = 0; i < 100000; i++) a.push({i: i, t: "t" + i});\n'
# Waits for every worker, says so, and sleeps until the test has read the
# program's memory (bounded: the test kills the program when it is done).
BOOT = ('var ids = [];\n'
        'for (var k = 0; k < %d; k++) ids.push(createTask("worker.js"));\n'
        'for (var k = 0; k < ids.length; k++) waitTask(ids[k]);\n'
        'print("all ended");\n'
        'for (var k = 0; k < 3000; k++) sleep(100);\n' % TASKS)
LIMIT_KIB = 200 * 1024
# The burst holds far more at its height: without it, the test shows nothing.
BURST_AT_LEAST_KIB = 400 * 1024
# The memory never went back before: a deadline far beyond the reaper's
# paced trims (at most one a second) and a loaded sanitizer-free build.
DEADLINE_S = 20
BURST_DEADLINE_S = 180


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s in /proc/%d/status" % (key, pid))


def wait_for_line(p, text, deadline):
    """Reads the program's output until `text` appears; answers what it read."""
    seen = []
    found = threading.Event()

    def drain():
        for raw in p.stdout:
            seen.append(raw.decode("utf-8", "replace"))
            if text in seen[-1]:
                found.set()
    threading.Thread(target=drain, daemon=True).start()
    if not found.wait(deadline):
        raise AssertionError("no %r after %d s:\n%s" % (text, deadline, "".join(seen)[-3000:]))
    return seen


def main():
    if orvtest.sanitized_build():
        orvtest.skip("a sanitizer's allocator keeps the memory of freed heaps itself")
    with tempfile.TemporaryDirectory(prefix="orv-test-") as tmp:
        orvtest.write_files(tmp, {"boot.js": BOOT, "worker.js": WORKER})
        p = subprocess.Popen([orvtest.binary(), "-f", "boot.js"], cwd=tmp, env=orvtest.environment(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            wait_for_line(p, "all ended", BURST_DEADLINE_S)
            peak = status_kib(p.pid, "VmHWM")
            if peak < BURST_AT_LEAST_KIB:
                raise AssertionError("the burst reached %d KiB only, below %d KiB" % (peak, BURST_AT_LEAST_KIB))
            end = time.monotonic() + DEADLINE_S
            rss = status_kib(p.pid, "VmRSS")
            while rss >= LIMIT_KIB and time.monotonic() < end:
                time.sleep(0.1)
                rss = status_kib(p.pid, "VmRSS")
            if p.poll() is not None:
                raise AssertionError("the program ended (status %d) before its memory was read" % p.returncode)
            if rss >= LIMIT_KIB:
                raise AssertionError("%d s after the last of %d tasks ended the program still holds %d KiB "
                                     "(at most %d KiB expected; %d KiB at the burst's height)"
                                     % (DEADLINE_S, TASKS, rss, LIMIT_KIB, peak))
            print("resident %d KiB after the burst, %d KiB at its height" % (rss, peak))
        finally:
            p.kill()
            p.wait()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
