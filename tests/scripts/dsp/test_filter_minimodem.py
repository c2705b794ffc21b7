#!/usr/bin/python3
"""A 1200 Bd FSK text that ends with its last stop bit, through DSP.filter
(4 kHz two-sided, decimated by 1 and by 2), moved to audio and read by
minimodem: the whole text comes out, its last characters included, and the
result holds len / D samples. The same signal unfiltered is read whole too,
so a loss is the filter's."""
import os
import sys
import tempfile

import numpy as np

import orvtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modems"))
import modemtool as M  # noqa: E402

TEXT = "CQ CQ de N0CALL orvantis 42"
RATE, BAUD, SHIFT, CENTRE = 48000, 1200, 1000.0, 1700.0
BANDWIDTH = 4000


def decode(d, name, x, rate):
    return M.minimodem_fsk(os.path.join(d, name + ".wav"), x, rate, BAUD, SHIFT, CENTRE)


def main():
    checks = orvtest.Checks()
    # No idle bits after the last character: the block ends with its stop bit.
    bits = M.bits_8n1(TEXT, tail=0)
    body = ["var k = new FSKModem(\"k\"); k.configure({sps: %d, spacing: %r});" % (RATE // BAUD, SHIFT / 2 / RATE),
            "var iq = k.modulateBits(new Uint8Array(%s)); iq.setSampleRate(%d);" % (bits, RATE),
            'save("raw", iq);',
            'save("d1", DSP.filter(iq, %d));' % BANDWIDTH,
            'save("d2", DSP.filter(iq, %d, 2));' % BANDWIDTH]
    with tempfile.TemporaryDirectory(prefix="orv-test-") as d:
        r = M.run_script(d, "\n".join(body), "FSK text through DSP.filter")
        n = M.lengths(r)
        length = len(bits) * (RATE // BAUD)
        checks(n.get("raw") == length, "FSK length %s, not %d" % (n.get("raw"), length), r)
        out = decode(d, "raw", M.load_cf32(d, "raw"), RATE)
        checks(TEXT in out, "minimodem reads the unfiltered text: %r" % out)
        for name, D in (("d1", 1), ("d2", 2)):
            checks(n.get(name) == length // D, "DSP.filter D %d gave %s samples, not %d" % (D, n.get(name), length // D), r)
            out = decode(d, name, M.load_cf32(d, name), RATE // D)
            checks(TEXT in out, "minimodem reads the text filtered with D %d, to its end: %r" % (D, out))
    checks.done()
    print("filtered text read whole")
    return 0


if __name__ == "__main__":
    sys.exit(main())
