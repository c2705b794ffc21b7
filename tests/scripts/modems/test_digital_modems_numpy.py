#!/usr/bin/python3
"""The digital modems and the "Framing" module against independent numpy
references: GMSK bits (least significant first) come back from an FM
discriminator; QPSK samples are the root-raised-cosine filter (taps computed
here from the design rule) over the held symbols, and its quadrants come back
through a matched filter with the same taps; NRZI and the G3RUH scrambler
agree bit for bit with ten-line references, across calls and masks."""
import os
import sys
import tempfile

import numpy as np

import modemtool as M
import orvtest

RNG = np.random.default_rng(1215)
DATA = bytes(RNG.integers(0, 256, 64, dtype=np.uint8))
# (sps, delay, bt) of the GMSK cases; None: the defaults 2, 2, 0.25.
GMSK_CASES = [None, (4, 3, 0.3), (8, 4, 0.5)]
# (resample_factor, ntaps, rolloff) of the QPSK cases.
QPSK_CASES = [(2, 17, 0.35), (4, 8, 0.2), (8, 5, 0.9)]
QPSK_SYMBOLS = bytes(RNG.integers(0, 4, 300, dtype=np.uint8))
FRAMING = bytes(RNG.integers(0, 256, 700, dtype=np.uint8))
MASKS = ["135168", "0", "1234567", "4294967295"]


def js_bytes(b):
    return "new Uint8Array([%s])" % ",".join(str(v) for v in b)


def script():
    s = ["var data = %s;" % js_bytes(DATA)]
    for i, c in enumerate(GMSK_CASES):
        opts = "{}" if c is None else "{sps: %d, delay: %d, bt: %g}" % c
        s.append('var g = new GMSKModem("g"); print("CFG gmsk%d " + g.configure(%s)); save("gmsk%d", g.modulate(data));'
                 % (i, opts, i))
    s.append("var sym = %s;" % js_bytes(QPSK_SYMBOLS))
    for i, c in enumerate(QPSK_CASES):
        s.append('var q = new QPSKModem("q"); print("CFG qpsk%d " + q.configure({resample_factor: %d, ntaps: %d, '
                 'rolloff: %g}));' % ((i,) + c))
        # Two calls continue one stream: the filter keeps its delay line.
        s.append('save("qpsk%d_a", q.modulate(sym.subarray(0, 100))); save("qpsk%d_b", q.modulate(sym.subarray(100)));'
                 % (i, i))
    s.append("var fr = %s;" % js_bytes(FRAMING))
    s.append(r"""
function hex(b) { var s = ""; for (var i = 0; i < b.length; i++) s += (b[i] < 16 ? "0" : "") + b[i].toString(16); return s; }
print("NRZE " + hex(Framing.nrzi_encode(fr)));
print("NRZD " + hex(Framing.nrzi_decode(fr)));
%s.forEach(function (m) {
    var st = Framing.g3ruh_scrambler_init(m), st2 = Framing.g3ruh_scrambler_init(m);
    var a = Framing.g3ruh_scramble(st, fr.subarray(0, 333)), b = Framing.g3ruh_scramble(st, fr.subarray(333));
    var whole = Framing.g3ruh_scramble(st2, fr);
    var d = Framing.g3ruh_descramble(Framing.g3ruh_scrambler_init(m), whole);
    print("SCR " + m + " " + hex(a) + hex(b) + " " + hex(whole) + " " + hex(d));
});
""" % str(MASKS).replace("'", '"'))
    return "\n".join(s)


def bits_of(b):
    return [(v >> j) & 1 for v in b for j in range(8)]


def bytes_of(bits):
    return bytes(sum(bits[i + j] << j for j in range(8)) for i in range(0, len(bits), 8))


def ref_nrzi_encode(bits):
    level, out = 0, []
    for b in bits:
        level ^= 1 - b
        out.append(level)
    return out


def ref_nrzi_decode(bits):
    prev, out = 0, []
    for b in bits:
        out.append(1 if b == prev else 0)
        prev = b
    return out


def ref_scramble(bits, taps, descramble=False):
    hist, out = [], []  # hist[-t]: the bit shifted in t steps earlier
    for b in bits:
        o = b
        for t in taps:
            o ^= hist[-t] if 0 < t <= len(hist) else 0
        out.append(o)
        hist.append(b if descramble else o)
    return out


def taps_of(mask):
    m = int(mask) & 0xFFFFFFFF
    return [j for j in range(32) if m >> j & 1]


def rrc(F, ntaps, rolloff):
    L = F * ntaps
    beta = float(np.float32(rolloff)) + 0.0001
    t = -(L - 1) / (2 * F) + np.arange(L) / F
    c = np.cos((1 + beta) * np.pi * t)
    with np.errstate(divide="ignore", invalid="ignore"):
        s = np.where(t == 0, (1 - beta) * np.pi / (4 * beta), np.sin((1 - beta) * np.pi * t) / (4 * beta * t))
    h = (2 * beta / np.pi) * (s + c) / (1 - (4 * beta * t) ** 2)
    return h / h.sum()


PHASES = np.array([np.pi / 4, 7 * np.pi / 4, 3 * np.pi / 4, 5 * np.pi / 4])


def main():
    checks = orvtest.Checks()
    with tempfile.TemporaryDirectory() as d:
        r = M.run_script(d, script(), "modems and framing")
        lines = r.lines()
        n = M.lengths(r)
        bits = bits_of(DATA)
        for i, c in enumerate(GMSK_CASES):
            sps, delay, _ = c or (2, 2, 0.25)
            checks("CFG gmsk%d true" % i in lines, "GMSK %d configures" % i, r)
            x = M.load_cf32(d, "gmsk%d" % i)
            checks(len(x) == len(DATA) * 8 * sps == n["gmsk%d" % i], "GMSK %d length %d" % (i, len(x)), r)
            checks(np.allclose(np.abs(x), 1.0, atol=1e-3), "GMSK %d constant envelope" % i)
            f = np.concatenate([[0.0], np.angle(x[1:] * np.conj(x[:-1]))])
            off = delay * sps - sps // 2 + 1
            got = [int(f[s * sps + off:(s + 1) * sps + off].sum() > 0) for s in range(len(bits) - delay - 1)]
            want = bits[:len(got)]
            checks(got == want, "GMSK %d bits: %d of %d differ" % (i, sum(a != b for a, b in zip(got, want)), len(got)))

        syms = np.frombuffer(QPSK_SYMBOLS, dtype=np.uint8)
        for i, (F, ntaps, rolloff) in enumerate(QPSK_CASES):
            checks("CFG qpsk%d true" % i in lines, "QPSK %d configures" % i, r)
            y = np.concatenate([M.load_cf32(d, "qpsk%d_a" % i), M.load_cf32(d, "qpsk%d_b" % i)])
            checks(len(y) == len(syms) * F, "QPSK %d length %d" % (i, len(y)))
            h = rrc(F, ntaps, rolloff)
            checks(np.allclose(h, h[::-1], atol=1e-12), "QPSK %d taps symmetric" % i)
            held = np.repeat(np.exp(1j * PHASES[syms & 3]), F)
            want = np.convolve(held, h)[:len(held)]
            err = np.max(np.abs(y - want)) if len(y) == len(want) else np.inf
            checks(err < 1e-4, "QPSK %d samples are the RRC filter over the held symbols (max error %g)" % (i, err))
            z = np.convolve(y, h)
            L = F * ntaps
            k = np.arange(len(syms)) * F + (L - 1) + (F - 1) // 2
            keep = k < len(y)
            z = z[k[keep]]
            got = (z.imag < 0).astype(int) | ((z.real < 0).astype(int) << 1)
            want_q = syms[keep] & 3
            checks(np.array_equal(got, want_q) and keep.sum() > len(syms) // 2,
                   "QPSK %d quadrants: %d of %d differ" % (i, int(np.sum(got != want_q)), int(keep.sum())))

        def line(prefix):
            return next((l[len(prefix):] for l in lines if l.startswith(prefix)), "")
        fbits = bits_of(FRAMING)
        checks(line("NRZE ") == bytes_of(ref_nrzi_encode(fbits)).hex(), "NRZI encode agrees", r)
        checks(line("NRZD ") == bytes_of(ref_nrzi_decode(fbits)).hex(), "NRZI decode agrees", r)
        for m in MASKS:
            parts = line("SCR %s " % m).split()
            want = bytes_of(ref_scramble(fbits, taps_of(m))).hex()
            ok = len(parts) == 3
            checks(ok and parts[0] == want, "scrambler with mask %s agrees, over two calls" % m, r)
            checks(ok and parts[1] == want, "scrambler with mask %s agrees in one call" % m, r)
            checks(ok and parts[2] == FRAMING.hex(), "descrambler with mask %s gives the input back" % m, r)
        # The descrambler reference recovers the scrambler reference too.
        checks(ref_scramble(ref_scramble(fbits, [12, 17]), [12, 17], True) == fbits, "references agree")
    checks.done()
    print("modem numpy checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
