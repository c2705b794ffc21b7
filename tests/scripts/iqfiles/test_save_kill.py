#!/usr/bin/python3
"""Loops of saves killed with SIGKILL at random moments: after each kill the
file is whole, as python's wave module and numpy read it. A whole-file save
(IQData .wav and .cf32, FloatData, an append to a WAV, which writes it anew)
leaves one of the two blocks the loop saves in turn, never a mix, a cut or
an empty file; an append to a raw file leaves whole samples. The saved file
keeps its permissions, and a name that is a link stays a link."""
import os
import random
import signal
import subprocess
import tempfile
import time
import wave

import numpy as np

import orvtest

KILLS = 10            # kills a case
KILL_WITHIN = 0.1     # seconds after the loop's first saves: the kill comes at a random moment in them
READY_DEADLINE = 60   # seconds the loop may take to get going in the slowest build
END_DEADLINE = 30     # seconds a killed program may take to be gone
# The two blocks a loop saves in turn: (samples, value of I; Q is minus I).
BLOCKS = [(500000, 0.25), (400000, -0.5)]

LOOP = r"""
function block(n, v, real) {
    var d = real ? new FloatData("r") : new IQData("b");
    d.setLength(n);
    d.setSampleRate(48000);
    // Filled a piece at a time: a loop over every sample is slow in the sanitizer builds.
    var piece = 1000, s = new Float32Array(real ? piece : 2 * piece);
    for (var i = 0; i < s.length; i += real ? 1 : 2) { s[i] = v; if (!real) s[i + 1] = -v; }
    for (var at = 0; at < n; at += piece) d.setSamples(at, s);
    return d;
}
var blocks = [block(%(n0)d, %(v0)g, %(real)s), block(%(n1)d, %(v1)g, %(real)s)];
for (var k = 0; ; k++) {
    var ok = %(save)s;
    if (!ok) print("save failed");
    if (k == 1) print("saving");
}
"""

# name, file, the save of block k, real samples, what to check.
CASES = [
    ("IQData wav", "t.wav", 'blocks[k % 2].saveToFile("t.wav")', False, "whole"),
    ("IQData cf32 through a link", "t.cf32", 'blocks[k % 2].saveToFile("t.cf32")', False, "whole"),
    ("FloatData wav", "r.wav", 'blocks[k % 2].saveToFile("r.wav")', True, "whole"),
    ("appendToFile wav", "a.wav", 'blocks[k % 2].appendToFile("a.wav")', False, "whole"),
    # Started anew every 8 appends, so that the file stays small.
    ("appendToFile cf32", "a.cf32", '(k % 8 ? blocks[k % 2].appendToFile("a.cf32") : blocks[0].saveToFile("a.cf32"))',
     False, "samples"),
]


def read_file(path, real):
    """The samples of the file, complex (I, Q) or real floats; raises on a file that cannot be read whole."""
    if path.endswith(".cf32"):
        size = os.path.getsize(path)
        if size % 8:
            raise ValueError("%d bytes: a cut sample at the end" % size)
        return np.fromfile(path, dtype=np.complex64)
    with wave.open(path) as w:
        channels = w.getnchannels()
        if channels != (1 if real else 2) or w.getsampwidth() != 2:
            raise ValueError("%d channels of %d bytes" % (channels, w.getsampwidth()))
        frames = w.readframes(w.getnframes())
        if len(frames) != w.getnframes() * 2 * channels:
            raise ValueError("the header names %d frames, the file holds %d bytes of them"
                             % (w.getnframes(), len(frames)))
    v = np.frombuffer(frames, dtype="<i2").astype(np.float64) / 32767
    return v if real else v[0::2] + 1j * v[1::2]


def whole_save(x, real):
    """Which block the samples are, or None."""
    step = 1.5 / 32767  # the 16-bit rules round within a step
    for i, (n, v) in enumerate(BLOCKS):
        want = v if real else v - 1j * v
        if x.size == n and np.all(np.abs(x.real - np.real(want)) <= step) and \
                np.all(np.abs(x.imag - np.imag(want)) <= step):
            return i
    return None


def problem(path, real, check):
    """What is wrong with the file after a kill, or None."""
    try:
        x = read_file(path, real)
    except (OSError, ValueError, EOFError, wave.Error) as e:
        return "unreadable: %s" % e
    if check == "whole":
        if whole_save(x, real) is None:
            return "not a whole save: %d samples, %s" % (x.size, np.unique(np.round(x, 4))[:6])
        return None
    values = {complex(v, -v) for _, v in BLOCKS}
    bad = [s for s in np.unique(x) if complex(s) not in values]
    return "samples that no save wrote: %s" % bad[:6] if bad else None


def run_case(tmp, name, file, save, real, check, rng):
    n0, v0 = BLOCKS[0]
    n1, v1 = BLOCKS[1]
    script = LOOP % {"n0": n0, "v0": v0, "n1": n1, "v1": v1, "real": "true" if real else "false", "save": save}
    orvtest.write_files(tmp, {"loop.js": script})
    target = os.path.join(tmp, file)
    link = "link" in name
    if link:
        os.makedirs(os.path.join(tmp, "data"))
        os.symlink(os.path.join("data", file), target)
    # An earlier file with permissions of its own, which the saves keep.
    with open(target, "wb"):
        pass
    os.chmod(target, 0o640)
    failures = []
    for kill in range(KILLS):
        out_path = os.path.join(tmp, "out%d.txt" % kill)
        with open(out_path, "wb") as out:
            p = subprocess.Popen([orvtest.binary(), "-f", "loop.js"], cwd=tmp, env=orvtest.environment(),
                                 stdout=out, stderr=subprocess.STDOUT)
        try:
            def started():
                with open(out_path, "rb") as f:
                    return b"saving" in f.read() or p.poll() is not None
            if not orvtest.wait_until(started, READY_DEADLINE, 0.002):
                raise AssertionError("%s: the loop's first two saves: not within %d s" % (name, READY_DEADLINE))
            if p.poll() is not None:
                raise AssertionError("%s: the program ended (status %d) before the kill" % (name, p.returncode))
            time.sleep(rng.uniform(0, KILL_WITHIN))  # a random moment within the loop's saves
            p.send_signal(signal.SIGKILL)
            p.wait(timeout=END_DEADLINE)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        with open(out_path, "rb") as f:
            if b"save failed" in f.read():
                failures.append("kill %d: a save answered false" % kill)
        why = problem(target, real, check)
        if why:
            failures.append("kill %d: %s" % (kill, why))
    if link and not os.path.islink(target):
        failures.append("the link was replaced by a file")
    mode = os.stat(target).st_mode & 0o777
    if mode != 0o640:
        failures.append("the file's mode became %o" % mode)
    return failures


def main():
    rng = random.Random()
    failed = []
    for name, file, save, real, check in CASES:
        with tempfile.TemporaryDirectory(prefix="orv-save-kill-") as tmp:
            failures = run_case(tmp, name, file, save, real, check, rng)
        print("%s: %s" % (name, "; ".join(failures) if failures else "whole after %d kills" % KILLS))
        if failures:
            failed.append(name)
    if failed:
        raise AssertionError("files not whole after a kill: %s" % ", ".join(failed))
    print("ok")


if __name__ == "__main__":
    main()
