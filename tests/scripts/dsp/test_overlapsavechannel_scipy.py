#!/usr/bin/python3
"""Overlap-save channels against scipy: the 4097-tap Kaiser low-pass computed
here in double, rotated to the channel's bin (a rotation of the spectrum by r
bins is the taps times exp(2j*pi*r*n/F)), convolved with the whole input,
every d-th sample kept from the first valid one and mixed down by the
channel's offset. Pushes that do not line up with the blocks check that the
decimation grid and the mixing phase continue across blocks."""
import numpy as np
from scipy.signal import fftconvolve

import dspreftool as T

H = 2048
FFT = 16384
L = FFT - 2 * H


def prototype(fs, d):
    f = np.float32
    a = np.pi * (0.1102 * (55.0 - 8.7))
    j = np.arange(2 * H + 1)
    t = j / H - 1.0
    w = np.i0(a * np.sqrt(np.maximum(0, 1 - t * t))) / np.i0(a)
    i = j - H
    fh = fs / (2.0 * d)
    with np.errstate(invalid="ignore", divide="ignore"):
        h = np.sin(2 * np.pi * i * fh / fs) / (np.pi * i) * w
    h[H] = 2 * fh / fs
    return h.astype(f).astype(np.float64)


def decimation(fs, bw):
    d = 2
    while np.float32(np.float32(fs) / np.float32(d)) > np.float32(bw):
        d += 1
    return d


def reference(x, fs, bw, offset):
    d = decimation(fs, bw)
    R = float(np.float32(fs))
    w = np.float32(np.float32(R) / np.float32(FFT))
    f = float(np.float32(offset))
    if abs(f) < w:
        r, step = 0, 0.0
    else:
        r = int(np.floor(np.float32(f) / w))
        step = np.fmod(-2 * np.pi * f / R, 2 * np.pi)
    h = prototype(R, d) * np.exp(2j * np.pi * r * np.arange(2 * H + 1) / FFT)
    y = fftconvolve(x.astype(np.complex128), h)
    blocks = (len(x) - FFT) // L + 1
    p = np.arange(2 * H, 2 * H + blocks * L, d)
    return d, y[p] * np.exp(1j * p * step)


def main():
    rng = np.random.default_rng(19)
    fs = 2048000.0
    n = 6 * L + FFT + 1000
    x = (T.tones(n, [1000 / fs, 300000 / fs, -250000 / fs, 700000 / fs], [0.5, 1.0, 0.7, 0.3]) +
         0.05 * (rng.standard_normal(n) + 1j * rng.standard_normal(n))).astype(np.complex64)
    # bandwidth, offset, push size: d = 11 unshifted; shifted onto a tone;
    # d = 2 (which must still produce output with room for F/2 outputs);
    # a large decimation; an offset below one bin (left unshifted).
    for bw, offset, chunk in ((200000, 0, 5000), (200000, 300000.5, 12345), (1100000, -250000, 7000),
                              (20000, 700000, 16384), (50000, 60.0, 9999)):
        y, text = T.run(["olas", "IN0", "OUT", fs, FFT, bw, offset, chunk], [x], out=True)
        d, want = reference(x, fs, bw, offset if abs(offset) >= fs / FFT else 0.0)
        rate, got_offset = (float(v) for v in text.split())
        assert abs(rate - np.float32(fs) / np.float32(d)) < 1e-3 * rate, (bw, rate, d)
        assert len(y) == len(want), (bw, offset, len(y), len(want))
        err = np.max(np.abs(y - want)) / np.sqrt(np.mean(np.abs(want) ** 2))
        assert err < 1e-4, (bw, offset, chunk, err)
        if abs(offset) < fs / FFT:
            assert got_offset == 0.0, got_offset


if __name__ == "__main__":
    main()
