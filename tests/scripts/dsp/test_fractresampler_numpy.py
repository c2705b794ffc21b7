#!/usr/bin/python3
"""The fractional resampler against numpy: a float32 model of its table and
its tap sums (the direct sum, call by call), and band-limited tones read at
the output times, which any correct interpolator must reproduce."""
import numpy as np

import dspreftool as T

TAPS = 38


def kernel_table():
    f = np.float32
    k = np.arange(114001, dtype=np.float64)
    c1 = np.cos((6.283185307179586 * k / 114000.0).astype(f))
    c2 = np.cos((12.566370614359172 * k / 114000.0).astype(f))
    c3 = np.cos((18.84955592153876 * k / 114000.0).astype(f))
    w = f(0.35875) - f(0.48829) * c1 + f(0.14128) * c2 - f(0.01168) * c3
    with np.errstate(invalid="ignore", divide="ignore"):
        a = ((k - 57000) * 3.141592653589793 / 3000).astype(f)
        tab = w * np.sin(a) / a
    tab[57000] = 1
    return tab.astype(f)


def model(x, rate, chunk, tab):
    """Calls of `chunk` inputs at `rate` inputs per output, as the resampler
    defines them: 38 table taps per output, sums in float32 in tap order."""
    f = np.float32
    step = float(f(rate))
    hist = np.zeros(TAPS, dtype=np.complex64)
    t = 0.0
    out = []
    for p in range(0, len(x), chunk):
        c = x[p:p + chunk]
        n = len(c)
        h = np.concatenate([hist, c])
        ts = []
        while t < n:
            ts.append(t)
            t += step
        if ts:
            ts = np.array(ts)
            j = np.floor(ts).astype(np.int64)[:, None] + 1 + np.arange(TAPS)
            idx = ((j.astype(f).astype(np.float64) - ts[:, None]) * 3000).astype(np.int64)
            coef = tab[idx]
            xs = h[j]
            re = np.zeros(len(ts), dtype=f)
            im = np.zeros(len(ts), dtype=f)
            for k in range(TAPS):
                re = re + coef[:, k] * xs[:, k].real.astype(f)
                im = im + coef[:, k] * xs[:, k].imag.astype(f)
            out.append(re + 1j * im)
        t -= n
        hist = h[n:n + TAPS]
    return np.concatenate(out).astype(np.complex64)


def main():
    rng = np.random.default_rng(5)
    tab = kernel_table()
    # The direct model, on noise, for rates up and down and calls of odd sizes.
    x = (rng.standard_normal(6000) + 1j * rng.standard_normal(6000)).astype(np.complex64)
    for rate, chunk in ((1.0, 1000), (0.7, 333), (2.5, 1000), (3.0, 10), (1.37, 777), (0.31, 2048)):
        y, _ = T.run(["resample", "IN0", "OUT", rate, chunk], [x], out=True)
        want = model(x, rate, chunk, tab)
        assert len(y) == len(want), (rate, chunk, len(y), len(want))
        err = np.max(np.abs(y - want))
        assert err < 2e-5, (rate, chunk, err)

    # Band-limited tones: output k is the input at time k * rate - 19. The
    # table's 1/3000-sample grid bounds the phase error by 2 pi f / 3000.
    freqs = (0.013, -0.11, 0.21, 0.3, -0.37)
    for rate in (0.7, 1.37, 2.5, 0.3):
        for f in freqs:
            xx = T.tones(20000, [f]).astype(np.complex64)
            y, _ = T.run(["resample", "IN0", "OUT", rate, 1000], [xx], out=True)
            t = np.arange(len(y)) * float(np.float32(rate)) - 19
            inside = (t > 40) & (t < 19950)
            err = np.max(np.abs(y[inside] - np.exp(2j * np.pi * f * t[inside])))
            assert err < 2 * np.pi * abs(f) / 3000 * 1.05 + 2e-5, (rate, f, err)

    # The whole-block form at ratio 0.5 (two inputs per output) over 25,000
    # samples in chunks of 10,000: 12,500 outputs of the same stream.
    xx = T.tones(25000, [0.05, -0.17], [1.0, 0.4]).astype(np.complex64)
    y, _ = T.run(["blockresample", "IN0", "OUT", 0.5], [xx], out=True)
    assert len(y) == 12500, len(y)
    want = model(xx, 2.0, 10000, tab)
    assert np.max(np.abs(y - want)) < 2e-5
    t = np.arange(len(y)) * 2.0 - 19
    ref = np.exp(2j * np.pi * 0.05 * t) + 0.4 * np.exp(-2j * np.pi * 0.17 * t)
    inside = t > 40
    assert np.max(np.abs(y[inside] - ref[inside])) < 1e-4


if __name__ == "__main__":
    main()
