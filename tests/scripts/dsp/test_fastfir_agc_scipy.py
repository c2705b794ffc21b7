#!/usr/bin/python3
"""The AGC against a scalar model of its level tracker, over calls of
several lengths. (The fast FIR filter's checks are in test_fastfir_scipy.py.)"""
import math

import numpy as np

import dspreftool as T

f32 = np.float32


def agc_model(x, on, hang, threshold, manual, slope, decay, sr):
    sr = f32(sr)
    man = f32(0.9 * 10 ** (-float(f32(100.0) - f32(manual)) / 20))
    if not on:
        return (x * man).astype(np.complex64)
    knee = f32(f32(threshold) / f32(20))
    gslope = f32(f32(slope) / f32(100))
    fixed = f32(0.7 * 10 ** (float(knee) * (float(gslope) - 1)))
    srd = float(sr)
    arise = f32(1 - math.exp(-1 / (srd * 0.002)))
    afall = f32(1 - math.exp(-1 / (srd * 0.005)))
    d = float(f32(f32(decay) * sr))
    drise = f32(1 - math.exp(-1 / (d * 0.001 * 0.3)))
    hang_time = int(d * 0.001)
    dfall = f32(1 - math.exp(-1 / (srd * 0.05))) if hang else f32(1 - math.exp(-1 / (d * 0.001)))
    wlen = max(1, min(2048, int(srd * 0.018)))
    dlen = max(1, min(2047, int(srd * 0.015)))
    delay = np.zeros(2048, dtype=np.complex64)
    window = np.full(2048, f32(-16.0), dtype=np.float32)
    attack = decay_ave = f32(-5.0)
    peak = f32(-16.0)
    dpos = wpos = hcount = 0

    def smooth(alpha, target, avg):
        return f32(float(f32(alpha * target)) + (1.0 - float(alpha)) * float(avg))

    out = np.empty(len(x), dtype=np.complex64)
    xs = x.astype(np.complex64)
    for i in range(len(xs)):
        s = xs[i]
        dl = delay[dpos]
        delay[dpos] = s
        dpos = (dpos + 1) % dlen
        mx = max(abs(f32(s.real)), abs(f32(s.imag)))
        m = f32(math.log10(float(mx) + 9e-9) + 0.045757490560675115)
        old = window[wpos]
        window[wpos] = m
        wpos = (wpos + 1) % wlen
        if m > peak:
            peak = m
        elif peak == old:
            peak = f32(-8.0)
            for v in window[:wlen]:
                if v > peak:
                    peak = v
        attack = smooth(arise if peak > attack else afall, peak, attack)
        if hang:
            if peak > decay_ave:
                hcount = 0
                decay_ave = smooth(drise, peak, decay_ave)
            elif hcount < hang_time:
                hcount += 1
            else:
                decay_ave = smooth(dfall, peak, decay_ave)
        else:
            decay_ave = smooth(drise if peak > decay_ave else dfall, peak, decay_ave)
        level = max(attack, decay_ave)
        gain = fixed if level <= knee else f32(0.7 * 10 ** ((float(gslope) - 1) * float(level)))
        out[i] = np.complex64(complex(f32(f32(dl.real) * gain), f32(f32(dl.imag) * gain)))
    return out


def check_agc():
    rng = np.random.default_rng(3)
    sr = 12500
    t = np.arange(3 * sr)
    # Silence, a strong tone, a weak tone, then noise at a middle level.
    x = np.zeros(len(t), dtype=np.complex128)
    x[2000:12000] = 0.8 * np.exp(2j * np.pi * 0.01 * t[2000:12000])
    x[12000:25000] = 0.001 * np.exp(-2j * np.pi * 0.03 * t[12000:25000])
    x[25000:] = 0.05 * (rng.standard_normal(len(t) - 25000) + 1j * rng.standard_normal(len(t) - 25000))
    x = x.astype(np.complex64)
    for on, hang, chunk in ((1, 0, 1000), (1, 1, 333), (0, 0, 4096)):
        want = agc_model(x, on, hang, -100, 20, 2, 200, sr)
        y, _ = T.run(["agc", "IN0", "OUT", on, hang, -100, 20, 2, 200, sr, chunk], [x], out=True)
        assert len(y) == len(x)
        scale = np.maximum(np.abs(want), 1e-3)
        err = np.max(np.abs(y - want) / scale)
        assert err < 1e-4, (on, hang, chunk, err)
    # The steady output peaks of a strong and a weak tone after the attack:
    # 0.7 * 0.9 * (A / 0.9) ** 0.02.
    for amp in (1.0, 0.001):
        xx = (amp * np.exp(2j * np.pi * 0.01 * t[:sr])).astype(np.complex64)
        y, _ = T.run(["agc", "IN0", "OUT", 1, 0, -100, 20, 2, 200, sr, 1000], [xx], out=True)
        peak = np.max(np.maximum(np.abs(y[-2000:].real), np.abs(y[-2000:].imag)))
        want = 0.7 * 0.9 * (amp / 0.9) ** 0.02
        assert abs(peak - want) < 2e-3 * want, (amp, peak, want)


def main():
    check_agc()


if __name__ == "__main__":
    main()
