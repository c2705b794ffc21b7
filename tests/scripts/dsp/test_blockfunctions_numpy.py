#!/usr/bin/python3
"""The small block computations against numpy: tone samples, the shift by
the float32 model of the renormalised oscillator, squares and fourth
powers, the wrapped FM phase step, the RMS profile and the offset estimate."""
import numpy as np

import dspreftool as T


def main():
    f = np.float32
    rng = np.random.default_rng(21)
    fs = 48000.0

    # Tone: amplitude (cos t, sin t) with t = n step + phase in float32.
    y, _ = T.run(["tone", "OUT", 1234.5, 5000, fs, 0.7, 0.25], out=True)
    step = f(1234.5 * 2 * np.pi / fs)
    t = np.arange(5000).astype(f) * step + f(0.25)
    want = f(0.7) * (np.cos(t) + 1j * np.sin(t))
    assert len(y) == 5000 and np.max(np.abs(y - want)) < 1e-6
    y, _ = T.run(["tone", "OUT", 0, 10, fs, 1, 0], out=True)
    assert len(y) == 10 and not np.any(y)

    # Shift: the float32 oscillator model, sample for sample.
    x = (rng.standard_normal(20000) + 1j * rng.standard_normal(20000)).astype(np.complex64)
    for hz in (1500.0, -7321.25, 0.3):
        y, _ = T.run(["shift", "IN0", "OUT", hz, fs], [x], out=True)
        want = T.mix_double_sum(x, float(f(hz)) * 2 * np.pi / fs)
        assert np.max(np.abs(y - want)) < 1e-5, hz

    # Square and fourth power.
    y, _ = T.run(["square", "IN0", "OUT"], [x], out=True)
    assert np.max(np.abs(y - x.astype(np.complex128) ** 2) / (1 + np.abs(x) ** 2)) < 1e-6
    y, _ = T.run(["quadric", "IN0", "OUT"], [x], out=True)
    assert np.max(np.abs(y - x.astype(np.complex128) ** 4) / (1 + np.abs(x) ** 4)) < 1e-5

    # FM: the negated phase step in cycles per sample, wrapped to (-0.5, 0.5].
    fm = T.tones(20000, [0.0]) * np.exp(2j * np.pi * np.cumsum(0.3 * np.sin(np.arange(20000) * 0.001)))
    for sig in (fm.astype(np.complex64), x):
        y, _ = T.run(["fmdemod", "IN0", "OUT"], [sig], out=True, out_dtype=np.float32)
        phi = np.arctan2(sig.imag, sig.real).astype(np.float64)
        d = (np.concatenate([[0.0], phi[:-1]]) - phi) / (2 * np.pi)
        d = np.where(d > 0.5, d - 1, np.where(d <= -0.5, d + 1, d))
        # (Compared modulo one turn: numpy's and the C library's arctan2 may
        # put a step of exactly half a turn on either side.)
        err = np.abs((y - d + 0.5) % 1.0 - 0.5)
        assert len(y) == len(sig) and np.max(err) < 1e-6
        assert np.all(y > -0.5) and np.all(y <= 0.5)
    y, _ = T.run(["fmdemod", "IN0", "OUT"], [fm.astype(np.complex64)], out=True, out_dtype=np.float32)
    want = -0.3 * np.sin(np.arange(1, 20000) * 0.001)
    assert np.max(np.abs(y[1:] - want)) < 1e-5

    # RMS profile: 20 log10(2 sqrt 2 rms) per window, the last one shorter.
    for n, W in ((10000, 100), (10050, 100), (99, 100), (1, 1)):
        sig = (x[:n] * np.linspace(0.1, 2, n)).astype(np.complex64)
        y, _ = T.run(["rmsprofile", "IN0", "OUT", W], [sig], out=True, out_dtype=np.float32)
        assert len(y) == n // W + 1, (n, W, len(y))
        for i in range(len(y)):
            win = sig[i * W:(i + 1) * W]
            if len(win) == 0:
                assert y[i] == 0
                continue
            rms = np.sqrt(np.mean(np.abs(win.astype(np.complex128)) ** 2))
            assert abs(y[i] - 20 * np.log10(2 * np.sqrt(2) * rms)) < 1e-4, (n, W, i)

    # Offset: a tone in noise at +1 kHz and one at -3.3 kHz are found within a few Hz.
    for hz in (1000.0, -3300.0):
        sig = (T.tones(9600, [hz / fs]) + 0.05 * (rng.standard_normal(9600) + 1j * rng.standard_normal(9600)))
        _, text = T.run(["offset", "IN0", fs], [sig.astype(np.complex64)])
        assert abs(float(text) - hz) < 5, (hz, text)


if __name__ == "__main__":
    main()
