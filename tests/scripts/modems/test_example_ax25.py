#!/usr/bin/python3
"""The AX.25 example: it saves a 48 kHz WAV file that direwolf's atest
decodes with the command its README shows, giving the callsigns and text the
example passes to its frame task."""
import os
import re
import subprocess
import sys
import tempfile

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "..", "examples", "ax25")


def main():
    readme = open(os.path.join(EXAMPLE, "README.md")).read()
    assert "    atest ax25.wav\n" in readme, "the README shows the decoding command"
    with tempfile.TemporaryDirectory() as d:
        r = orvtest.run_bounded(["-f", os.path.abspath(os.path.join(EXAMPLE, "boot.js"))], "the example", cwd=d,
                                deadline=120)
        assert r.status == 0, r.dump()
        out = r.task_output()
        assert re.search(r"Frame N0CALL-7>APRS:Hello from orvantis is \d+ samples at 48000 Hz", out), out
        assert "ax25.wav saved: true" in out, out
        p = subprocess.run(["atest", "ax25.wav"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=60)
        text = p.stdout.decode("utf-8", "replace")
        assert "N0CALL-7>APRS:Hello from orvantis" in text and re.search(r"\b1 packets decoded", text), text
    print("example checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
