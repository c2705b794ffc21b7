#!/usr/bin/python3
"""A script that streams from a receiver through its own hub and then uses
the same receiver: captures, setters and multi-frequency captures must come
back (through the hub, or refused after a bounded wait) so that the script can
stop its stream and the program ends."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
FAILURES = []
# A run that takes longer than this is a hang (the program never ends).
DEADLINE_S = 90


def check(cond, what, res=None):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)
        if res is not None:
            print("--- stdout\n" + res.task_output()[-3000:] + "\n--- stderr\n" + res.err[-3000:])


def lines(res):
    return [re.sub(r"^\(\S+:\d+\)> ", "", l) for l in res.task_output().split("\n")]


def run(tmp, script, *args):
    """Runs the script; None (and a failure) when it does not end by the deadline."""
    try:
        res = orvtest.run(["-f", script] + list(args), cwd=tmp, timeout=DEADLINE_S)
    except subprocess.TimeoutExpired:
        check(False, "%s %s: hung (no end within %d s)" % (script, " ".join(args), DEADLINE_S))
        return None
    check(res.status == 0, "%s %s: exit status %d" % (script, " ".join(args), res.status), res)
    return res


def test_capture_after_own_start(tmp):
    # The race between the stream taking the device and the capture: a few
    # runs, each on a receiver of its own.
    for n in range(3):
        serial = "HCAP%d" % n
        res = run(tmp, "hub_capture.js", serial)
        if res is None:
            return
        out = lines(res)
        check("capture 100000" in out, "hub_capture %s: the capture comes back whole" % serial, res)
        check("stop true" in out, "hub_capture %s: the script stops its stream" % serial, res)


def test_setters_during_start(tmp):
    res = run(tmp, "hub_setters.js")
    if res is None:
        return
    check("cycles 300 refused 0" in lines(res), "hub_setters: every retune and gain change is taken", res)


def test_captures_while_streaming(tmp):
    res = run(tmp, "busy_captures.js")
    if res is None:
        return
    out = lines(res)
    for want in ["streaming true", "capture 100000 2000000", "multi 0", "stop true", "available true",
                 "multi idle 1"]:
        check(want in out, "busy_captures: line %r" % want, res)
    # 2 MHz captured around 100 MHz, decimated by 40 around +20 kHz.
    check("subband 1000 50000 100.02" in out, "busy_captures: the sub-band comes through the hub", res)
    check(re.search(r"multiCapture\(\) : device SimRadio:BUSY1 still in use after \d+ ms\n", res.err),
          "busy_captures: the refused multi-frequency capture is reported", res)
    log = open(os.path.join(tmp, "busy1.log")).read().split("\n")
    check(log.count("setupStream RX CS16 [0]") == 1, "busy_captures: only the idle multiCapture reaches the device",
          res)


def main():
    for test in (test_capture_after_own_start, test_setters_during_start, test_captures_while_streaming):
        with tempfile.TemporaryDirectory() as tmp:
            for f in os.listdir(HERE):
                if f.endswith(".js"):
                    shutil.copy(os.path.join(HERE, f), tmp)
            test(tmp)
    if FAILURES:
        sys.exit("%d failure(s)" % len(FAILURES))
    print("ok")


if __name__ == "__main__":
    main()
