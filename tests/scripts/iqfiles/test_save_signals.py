#!/usr/bin/python3
"""Loops of whole-file saves in two tasks ended by the signals the program handles
(SIGINT, SIGTERM, SIGHUP, SIGQUIT) at random moments: the program ends by
the signal, and its folder holds the saved files and nothing else (no
temporary file of the save in progress). A SIGKILL, which nothing can catch,
may leave one: its name says whose it is, the file it was for (cut to fit a
folder entry for a name of 250 bytes) and the process id."""
import os
import random
import re
import resource
import signal
import subprocess
import tempfile
import time

import orvtest

RUNS = 10            # runs a signal
KILL_WITHIN = 0.1    # seconds after the loop's first saves: the signal comes at a random moment in them
READY_DEADLINE = 60  # seconds the loop may take to get going in the slowest build
END_DEADLINE = 30    # seconds the program may take to be gone after the signal
SIGKILL_TRIES = 40   # SIGKILLs until one lands in a save (nearly every one does)

LONG = "n" * 246 + ".wav"  # 250 bytes: no room beside it for a temporary name's tail

LOOP = r"""
var d = new IQData("b");
d.setLength(400000);
d.setSampleRate(48000);
var piece = 1000, s = new Float32Array(2 * piece);
for (var i = 0; i < s.length; i++) s[i] = (i %% 7) / 8;
for (var at = 0; at < 400000; at += piece) d.setSamples(at, s);
// Two tasks save at once: the boot task and a child of its own names.
var child = argc() > 0;
if (!child) createTask("loop.js", "child");
var names = child ? ["u.wav", "u.cs16"] : ["t.wav", "%(long)s", "t.cf32"];
for (var k = 0; ; k++) {
    if (!d.saveToFile(names[k %% names.length])) print("save failed");
    if (k == 2 && !child) print("saving");
}
"""

TEMP = re.compile(r"^\.(.*)\.orvantis-(\d+)-\d+\.tmp$")


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def start(folder, out_path):
    with open(out_path, "wb") as out:
        p = subprocess.Popen([orvtest.binary(), "-f", "loop.js"], cwd=folder, env=orvtest.environment(),
                             stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, preexec_fn=no_core)

    def started():
        with open(out_path, "rb") as f:
            return b"saving" in f.read() or p.poll() is not None
    if not orvtest.wait_until(started, READY_DEADLINE, 0.002):
        p.kill()
        p.wait()
        raise AssertionError("the loop's first saves: not within %d s" % READY_DEADLINE)
    if p.poll() is not None:
        raise AssertionError("the program ended (status %d) before the signal" % p.returncode)
    return p


def end_with(p, sig, rng):
    time.sleep(rng.uniform(0, KILL_WITHIN))  # a random moment within the loop's saves
    p.send_signal(sig)
    try:
        p.wait(timeout=END_DEADLINE)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise AssertionError("the program did not end within %d s of %s" % (END_DEADLINE, sig.name))


KEEP = {"loop.js", "out.txt", "t.wav", "t.cf32", LONG, "u.wav", "u.cs16"}


def handled_signals(folder, rng):
    failures = []
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        left = 0
        for run in range(RUNS):
            p = start(folder, os.path.join(folder, "out.txt"))
            end_with(p, sig, rng)
            if p.returncode != -sig:
                failures.append("%s: the program ended with status %d, not by the signal" % (sig.name, p.returncode))
            extra = sorted(set(os.listdir(folder)) - KEEP)
            if extra:
                left += 1
                print("%s run %d left %s" % (sig.name, run, [n[:40] for n in extra]))
                for name in extra:
                    os.unlink(os.path.join(folder, name))
        if left:
            failures.append("%s: %d of %d runs left a temporary file" % (sig.name, left, RUNS))
        print("%s: %d of %d runs left a temporary file" % (sig.name, left, RUNS))
    return failures


def sigkill_names(folder, rng):
    """The names of what SIGKILLs left: every one says its file and the process."""
    failures = []
    seen = set()
    for _ in range(SIGKILL_TRIES):
        if seen >= {"t.wav", LONG}:
            break
        p = start(folder, os.path.join(folder, "out.txt"))
        end_with(p, signal.SIGKILL, rng)
        for name in sorted(set(os.listdir(folder)) - KEEP):
            os.unlink(os.path.join(folder, name))
            m = TEMP.match(name)
            if len(name.encode()) > 255 or not m or int(m.group(2)) != p.pid:
                failures.append("a temporary file named %r (process %d)" % (name, p.pid))
                continue
            what = m.group(1)
            for target in ("t.wav", "t.cf32", LONG, "u.wav", "u.cs16"):
                if what == target or (target == LONG and len(what) > 200 and LONG.startswith(what)):
                    seen.add(target)
                    break
            else:
                failures.append("a temporary file %r says no file it is for" % name)
    for target in ("t.wav", LONG):
        if target not in seen:
            failures.append("no SIGKILL of %d left a temporary file of %s to look at" % (SIGKILL_TRIES, target[:20]))
    print("names after SIGKILL: %s" % ("as they should be" if not failures else "; ".join(failures)))
    return failures


def main():
    rng = random.Random()
    with tempfile.TemporaryDirectory(prefix="orv-save-signals-") as folder:
        orvtest.write_files(folder, {"loop.js": LOOP % {"long": LONG}})
        failures = handled_signals(folder, rng)
        failures += sigkill_names(folder, rng)
    if failures:
        raise AssertionError("; ".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
