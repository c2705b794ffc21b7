#!/usr/bin/python3
"""A script that streams from a receiver through its own hub and then uses
the same receiver: captures, setters and multi-frequency captures must come
back (through the hub, or refused after a bounded wait) so that the script can
stop its stream and the program ends."""
import os
import re

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
# A run that takes longer than this is a hang (the program never ends).
DEADLINE_S = 90


def run(tmp, check, script, *args):
    """Runs the script (bounded: a hang fails with the program's output)."""
    what = " ".join((script,) + args)
    res = orvtest.run_bounded(["-f", script] + list(args), what + " (hung?)", cwd=tmp, deadline=DEADLINE_S)
    check(res.status == 0, "%s: exit status %d" % (what, res.status), res)
    return res


def test_capture_after_own_start(tmp):
    # The race between the stream taking the device and the capture: a few
    # runs, each on a receiver of its own.
    check = orvtest.Checks()
    for n in range(3):
        serial = "HCAP%d" % n
        res = run(tmp, check, "hub_capture.js", serial)
        out = res.lines()
        check("capture 100000" in out, "hub_capture %s: the capture comes back whole" % serial, res)
        check("stop true" in out, "hub_capture %s: the script stops its stream" % serial, res)
    check.done()


def test_setters_during_start(tmp):
    check = orvtest.Checks()
    res = run(tmp, check, "hub_setters.js")
    check("cycles 300 refused 0" in res.lines(), "hub_setters: every retune and gain change is taken", res)
    check.done()


def test_captures_while_streaming(tmp):
    check = orvtest.Checks()
    res = run(tmp, check, "busy_captures.js")
    out = res.lines()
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
    check.done()


if __name__ == "__main__":
    orvtest.run_cases([test_capture_after_own_start, test_setters_during_start, test_captures_while_streaming],
                      prefix="orv-busy-", copy=[os.path.join(HERE, f) for f in os.listdir(HERE) if f.endswith(".js")])
