#!/usr/bin/python3
"""The fast FIR filter against np.convolve with its designed impulse
response (and its band edges against tones), and the AGC against a scalar
model of its level tracker, over calls of several lengths."""
import math

import numpy as np

import dspreftool as T

f32 = np.float32
N = 4096
TAPS = 2049


def fir_response(lo, hi, rate):
    k = np.arange(TAPS, dtype=np.float64)
    w = (0.3635819 - 0.4891775 * np.cos(2 * np.pi * k / 2048) + 0.1365995 * np.cos(4 * np.pi * k / 2048)
         - 0.0106411 * np.cos(6 * np.pi * k / 2048))
    b = (hi / rate - lo / rate) * 0.5
    omega = (lo / rate + hi / rate) * np.pi
    m = k - 1024
    with np.errstate(invalid="ignore", divide="ignore"):
        a = w * np.sin(2 * np.pi * m * b) / (np.pi * m)
    a[1024] = 2 * b
    return a * np.exp(1j * m * omega)


def check_fir():
    rng = np.random.default_rng(11)
    x = ((rng.standard_normal(20480) + 1j * rng.standard_normal(20480)) * 0.5).astype(np.complex64)
    for lo, hi, offset, rate in ((-6250, 6250, 0, 100000), (-3000, 1500, 10000, 48000), (1000, 9000, -20000, 50000)):
        h = fir_response(lo + offset, hi + offset, rate)
        want = np.convolve(x.astype(np.complex128), h)[:len(x)]
        for chunk in (2048, 1000, 777, 5001):
            y, _ = T.run(["fastfir", "IN0", "OUT", lo, hi, offset, rate, chunk], [x], out=True)
            assert len(y) == len(x) // 2048 * 2048, (chunk, len(y))
            err = np.max(np.abs(y - want[:len(y)]))
            assert err < 2e-5, (lo, hi, offset, chunk, err)
    # Tones: inside the band the gain is 1, well outside it the tone is gone.
    rate = 48000
    t = np.arange(16384)
    for f, inside in ((-5000.0, True), (9000.0, True), (0.0, True), (-9000.0, False), (16000.0, False)):
        x = np.exp(2j * np.pi * f / rate * t).astype(np.complex64)
        y, _ = T.run(["fastfir", "IN0", "OUT", -6000, 10000, 0, rate, 4096], [x], out=True)
        level = np.abs(y[4096:]).max()
        if inside:
            assert abs(20 * np.log10(np.abs(y[4096:]).min())) < 0.01, (f, level)
        else:
            assert 20 * np.log10(level) < -95, (f, 20 * np.log10(level))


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
    check_fir()
    check_agc()


if __name__ == "__main__":
    main()
