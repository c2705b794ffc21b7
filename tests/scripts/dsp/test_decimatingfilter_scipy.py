#!/usr/bin/python3
"""The block low-pass (FFT shift filter, shift, decimation) against numpy:
the Kaiser-windowed taps computed here in double, np.convolve of the input
(mixed by the float32 model of the filter's oscillator when shifting),
whole FFT blocks only, and every D-th sample kept from the first."""
import numpy as np

import dspreftool as T

FFT, PUSH = 2048, 6144  # samples per push into the filter (its oscillator restarts from its state at each)


def kaiser_lowpass(rel_bandwidth):
    M = FFT // 8
    f = np.float32
    fh = float(f(f(rel_bandwidth) / f(2)))
    a = np.pi * float(f(0.1102 * (55.0 - 8.7)))
    j = np.arange(2 * M + 1)
    t = (j / M - 1).astype(f).astype(np.float64)
    w = np.i0(a * np.sqrt(np.maximum(0, 1 - t * t))) / np.i0(a)
    i = j - M
    with np.errstate(invalid="ignore", divide="ignore"):
        h = np.sin(2 * np.pi * i * fh) / (np.pi * i) * w
    h[M] = 2 * fh
    return h


def reference(x, bw, fs, D, shift):
    h = kaiser_lowpass(bw / fs)
    if shift != 0:
        angle = float(np.float32(shift * (-2 * np.pi) / fs))
        x = T.mix_double_sum(x, angle, restart_at=range(0, len(x), PUSH))
    y = np.convolve(x.astype(np.complex128), h)
    blocks = (len(x) - FFT) // (FFT - len(h) + 1) + 1 if len(x) >= FFT else 0
    out = y[len(h) - 1:len(h) - 1 + blocks * (FFT - len(h) + 1)]
    return out[::D][:len(x) // D]


def main():
    rng = np.random.default_rng(8)
    fs = 48000.0
    n = 40000
    x = (T.tones(n, [1000 / fs, 7000 / fs, -15000 / fs], [1.0, 0.5, 0.5]) +
         0.1 * (rng.standard_normal(n) + 1j * rng.standard_normal(n))).astype(np.complex64)
    for bw, D, shift in ((6000, 1, 0), (6000, 3, 0), (10000, 4, 7000), (2000, 1, -15000), (20000, 2, 1234.5)):
        y, _ = T.run(["filter", "IN0", "OUT", bw, fs, D, shift], [x], out=True)
        want = reference(x, bw, fs, D, shift)
        assert len(y) == len(want), (bw, D, shift, len(y), len(want))
        err = np.max(np.abs(y - want)) / np.sqrt(np.mean(np.abs(want) ** 2))
        assert err < 2e-5, (bw, D, shift, err)
    # Under one FFT block of input nothing comes out.
    y, _ = T.run(["filter", "IN0", "OUT", 6000, fs, 1, 0], [x[:FFT - 1]], out=True)
    assert len(y) == 0


if __name__ == "__main__":
    main()
