#!/usr/bin/python3
"""The DDC example: it captures from the test radio, tunes a 12.5 kHz
channel 1 kHz above the carrier, and prints levels and the FM-measured
offset. numpy checks channel.cf32: the carrier at -1000 Hz, at the level
the example printed, and the empty channel at least 60 dB below it."""
import os
import re
import sys
import tempfile

import numpy as np

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "..", "examples", "ddc", "boot.js")
RATE = 12500


def main():
    with tempfile.TemporaryDirectory() as d:
        r = orvtest.run_bounded(["-f", os.path.abspath(EXAMPLE)], "the example", cwd=d, deadline=120)
        out = r.task_output()
        assert r.status == 0, r.err
        assert "Captured 524288 samples at 2000000 samples/s" in out, out
        assert "Channel: 3277 samples at 12500 samples/s, centre 100.251000 MHz" in out, out
        m = re.search(r"Level (-?[\d.]+) dB, empty channel (-?[\d.]+) dB", out)
        assert m, out
        level, empty = float(m.group(1)), float(m.group(2))
        assert level - empty > 60, (level, empty)
        m = re.search(r"Carrier offset in the channel: (-?\d+) Hz", out)
        assert m and abs(int(m.group(1)) + 1000) <= 2, out
        assert "channel.cf32 saved: true" in out, out

        iq = np.fromfile(os.path.join(d, "channel.cf32"), dtype="<f4").astype(np.float64)
        x = (iq[0::2] + 1j * iq[1::2])[1000:]
        hz = np.angle(np.sum(x[1:] * np.conj(x[:-1]))) * RATE / (2 * np.pi)
        assert abs(hz + 1000) < 1, hz
        file_db = 20 * np.log10(2 * np.sqrt(2) * np.sqrt(np.mean(np.abs(x) ** 2)))
        assert abs(file_db - level) < 0.1, (file_db, level)
    print("example checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
