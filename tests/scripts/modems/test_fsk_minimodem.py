#!/usr/bin/python3
"""Text in 8N1 framing, one byte per bit, through "AFSKModem" (audio) and
"FSKModem" (complex baseband, moved to audio here) as minimodem receives it:
it prints the text back at 300 and 1200 Bd."""
import os
import sys
import tempfile

import numpy as np

import modemtool as M
import orvtest

TEXT = "CQ CQ de N0CALL orvantis"
RATE = 48000
# (bit rate, mark = the tone of a 1 bit, space = the tone of a 0 bit)
AFSK_CASES = [(1200, 2200, 1200), (300, 1800, 1600)]
# FSK at 48 kHz: 48000 / baud samples per symbol, the two tones `shift` Hz
# apart (a spacing of shift / 2 of the sample rate); a 1 bit on the upper one.
FSK_CASES = [(1200, 1000.0), (300, 200.0)]


def main():
    checks = orvtest.Checks()
    bits = "new Uint8Array(%s)" % M.bits_8n1(TEXT)
    body = ["var bits = %s;" % bits]
    for baud, _, _ in AFSK_CASES:
        body.append('var a = new AFSKModem("a"); a.configure({bit_rate: %d}); save("afsk%d", a.modulateBits(bits));'
                    % (baud, baud))
    for baud, shift in FSK_CASES:
        body.append('var k = new FSKModem("k"); k.configure({sps: %d, spacing: %r}); save("fsk%d", k.modulateBits(bits));'
                    % (RATE // baud, shift / 2 / RATE, baud))
    with tempfile.TemporaryDirectory() as d:
        r = M.run_script(d, "\n".join(body), "AFSK and FSK text")
        n = M.lengths(r)
        nbits = len(M.bits_8n1(TEXT))
        for baud, mark, space in AFSK_CASES:
            a = M.load_real(d, "afsk%d" % baud)
            checks(len(a) == int(nbits * RATE / baud) + 1, "AFSK %d length %d" % (baud, len(a)), r)
            p = os.path.join(d, "afsk%d.wav" % baud)
            M.write_wav(p, a, RATE)
            out = M.minimodem(p, mark, space, baud)
            checks(TEXT in out, "minimodem reads the %d Bd AFSK text: %r" % (baud, out))
        for baud, shift in FSK_CASES:
            x = M.load_cf32(d, "fsk%d" % baud)
            checks(len(x) == nbits * (RATE // baud), "FSK %d length %d" % (baud, len(x)), r)
            out = M.minimodem_fsk(os.path.join(d, "fsk%d.wav" % baud), x, RATE, baud, shift, 1700.0)
            checks(TEXT in out, "minimodem reads the %d Bd FSK text: %r" % (baud, out))
    checks.done()
    print("minimodem checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
