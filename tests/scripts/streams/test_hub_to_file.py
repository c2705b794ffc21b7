#!/usr/bin/python3
"""The test radio's counter signal through a Hub and a named queue into the
file that the queue's writer fills: numpy proves that the file holds every
sample of the stream in order, from the stream's first sample to its last,
in whole blocks."""
import os
import re
import shutil
import tempfile

import orvtest
import samplefiles

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = "hub_to_file.js"
WATCHED = 8  # blocks that the script sees on the hub's second output


def main():
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(os.path.join(HERE, SCRIPT), tmp)
        res = orvtest.run_bounded(["-f", SCRIPT], "%s (the writer never got the end of the stream?)" % SCRIPT,
                                  cwd=tmp, deadline=120)
        check = orvtest.Checks()
        check(res.status == 0, "exit status %d" % res.status)
        for key in ("rate", "writer", "input", "start", "stop", "closed"):
            check(res.value(key) == "true", "the script's %r line is not true" % key)
        lengths = res.value("lengths")
        watched = res.value("watched")
        check(lengths is not None and re.fullmatch(r"\d+", lengths), "one block length on the hub's output")
        check(watched is not None and len(watched.split(",")) == WATCHED, "the script saw %d blocks" % WATCHED)
        path = os.path.join(tmp, "counter.cf32")
        check(os.path.exists(path), "the writer made no file")
        k = None
        if not check.failures:
            try:
                k = samplefiles.counter_of(path)
            except AssertionError as e:
                check(False, str(e))
        if k is not None:
            n = int(lengths)
            brk = samplefiles.first_break(k)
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
        check.done(res)
    print("ok")


if __name__ == "__main__":
    main()
