#!/usr/bin/python3
"""The test radio's counter signal through a Hub and a named queue into the
file that the queue's writer fills: numpy proves that the file holds every
sample of the stream in order, from the stream's first sample to its last,
in whole blocks."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = "hub_to_file.js"
WATCHED = 8  # blocks that the script sees on the hub's second output


def task_lines(res):
    return [re.sub(r"^\(\S+:\d+\)> ", "", l) for l in res.task_output().split("\n")]


def value(lines, key):
    for l in lines:
        if l.startswith(key + " "):
            return l[len(key) + 1:]
    return None


def counter_of(path):
    """The counter values of a CF32 file: k = I + 32768 Q, exact integers."""
    iq = np.fromfile(path, dtype="<f4")
    assert iq.size % 2 == 0, "the file ends inside a sample (%d floats)" % iq.size
    i, q = iq[0::2], iq[1::2]
    assert np.all(i == np.round(i)) and np.all(q == np.round(q)), "the samples are not the counter's integers"
    assert np.all((i >= 0) & (i < 32768) & (q >= 0)), "a sample outside the counter's range"
    return i.astype(np.int64) + 32768 * q.astype(np.int64)


def first_break(k):
    """Index of the first sample that does not follow its predecessor, or -1."""
    bad = np.nonzero(np.diff(k) != 1)[0]
    return int(bad[0]) + 1 if bad.size else -1


def main():
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(os.path.join(HERE, SCRIPT), tmp)
        try:
            res = orvtest.run(["-f", SCRIPT], cwd=tmp, timeout=120)
        except subprocess.TimeoutExpired:
            sys.exit("FAIL: %s did not end within 120 s (the writer never got the end of the stream?)" % SCRIPT)
        lines = task_lines(res)
        failures = []

        def check(cond, what):
            if not cond:
                failures.append(what)

        check(res.status == 0, "exit status %d" % res.status)
        for key in ("rate", "writer", "input", "start", "stop", "closed"):
            check(value(lines, key) == "true", "the script's %r line is not true" % key)
        lengths = value(lines, "lengths")
        watched = value(lines, "watched")
        check(lengths is not None and re.fullmatch(r"\d+", lengths), "one block length on the hub's output")
        check(watched is not None and len(watched.split(",")) == WATCHED, "the script saw %d blocks" % WATCHED)
        path = os.path.join(tmp, "counter.cf32")
        check(os.path.exists(path), "the writer made no file")
        k = None
        if not failures:
            try:
                k = counter_of(path)
            except AssertionError as e:
                failures.append(str(e))
        if k is not None:
            n = int(lengths)
            brk = first_break(k)
            check(k.size > 0 and k[0] == 0, "the file does not begin with the stream's first sample (k=%s)" %
                  (k[0] if k.size else "none"))
            check(brk < 0, "the file breaks at sample %d: %s after %s" %
                  (brk, k[brk] if brk >= 0 else 0, k[brk - 1] if brk > 0 else 0))
            check(k.size % n == 0, "the file holds %d samples, not whole blocks of %d" % (k.size, n))
            # The hub's blocks are the same on both outputs: what the script
            # saw on one is the beginning of the file written from the other.
            firsts = [int(v) for v in watched.split(",")]
            check(firsts == [int(v) for v in k[0:WATCHED * n:n]],
                  "the script's blocks %s are not the file's first blocks" % firsts)
        if failures:
            print("--- stdout\n" + res.task_output() + "\n--- stderr\n" + res.err[-4000:])
            for f in failures:
                print("FAIL:", f)
            sys.exit("%d failure(s)" % len(failures))
    print("ok")


if __name__ == "__main__":
    main()
