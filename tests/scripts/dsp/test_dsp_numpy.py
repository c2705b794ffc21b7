#!/usr/bin/python3
"""The dsp objects on their own, run through tests/tools/dspprobe and compared
with numpy: the power spectrum (sizes with an odd upper half and a padded last
segment), the autocorrelation, and the sub-band extractor (pass band, stop
band, output count, and the same output whatever pieces the input comes in)."""
import os
import subprocess
import sys

import numpy as np

import orvtest

PROBE = os.path.join(orvtest.build_dir(), "tests", "dspprobe")
RATE = 2_000_000


def probe(args, x):
    data = np.asarray(x, dtype=np.complex64).tobytes()
    p = subprocess.run([PROBE] + [str(a) for a in args], input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    err = p.stderr.decode("utf-8", "replace")
    assert p.returncode == 0, (args, p.returncode, err)
    words = err.split()
    info = {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}
    return np.frombuffer(p.stdout, dtype=np.float32), info


def noisy_tones(n, tones, seed, noise=0.05):
    rng = np.random.default_rng(seed)
    k = np.arange(n)
    x = noise * (rng.standard_normal(n) + 1j * rng.standard_normal(n))
    for hz, amp in tones:
        x = x + amp * np.exp(2j * np.pi * hz * k / RATE)
    return x.astype(np.complex64)


def blackman_nuttall(n):
    i = np.arange(n)
    d = n - 1
    return (0.3635819 - 0.4891775 * np.cos(2 * np.pi * i / d) + 0.1365995 * np.cos(4 * np.pi * i / d)
            - 0.0106411 * np.cos(6 * np.pi * i / d))


def close(name, got, want, rtol, atol):
    got = np.asarray(got, dtype=np.float64)
    want = np.asarray(want, dtype=np.float64)
    assert got.shape == want.shape, (name, got.shape, want.shape)
    bad = np.abs(got - want) > atol + rtol * np.abs(want)
    if np.any(bad):
        i = int(np.argmax(bad))
        raise AssertionError("%s: at %d got %r, numpy %r" % (name, i, got[i], want[i]))


def check_spectrum(x, n, limit):
    out, info = probe(["spectrum", n, limit], x)
    assert out.size == 3 * n, (n, out.size)
    avg, mx, mn = out[:n], out[n:2 * n], out[2 * n:]
    w = blackman_nuttall(n)
    half = n // 2
    mags = []
    for start in range(0, limit, n):
        seg = np.zeros(n, dtype=np.complex128)
        piece = x[start:min(start + n, limit)].astype(np.complex128)
        seg[:len(piece)] = piece
        m = np.abs(np.fft.fft(seg * w))
        mags.append(np.concatenate([m[half:], m[:half]]))
    mags = np.array(mags)
    assert info["segments"] == len(mags) == -(-limit // n), (n, limit, info)
    assert limit % n != 0, "the last segment must be a padded one"
    # Bins far below the strongest carry the float transform's absolute error.
    atol = 1e-5 * mags.max()
    close("average %d" % n, avg, mags.mean(axis=0), 1e-4, atol)
    close("max-hold %d" % n, 10 ** (mx / 20.0) * n, mags.max(axis=0), 1e-4, atol)
    close("min-hold %d" % n, 10 ** (mn / 20.0) * n, mags.min(axis=0), 1e-4, atol)


def check_ac(x, n):
    values, info = probe(["ac", n], x)
    segments = len(x) // n
    acc = np.zeros(n)
    for s in range(segments):
        seg = np.zeros(2 * n, dtype=np.complex128)
        seg[:n] = x[s * n:(s + 1) * n]
        r = np.fft.ifft(np.abs(np.fft.fft(seg)) ** 2) * (2 * n)  # unnormalised inverse
        acc += np.abs(r[:n])
    assert info["segments"] == segments, (n, info)
    assert abs(info["factor"] - acc[0]) <= 1e-4 * acc[0], (n, info["factor"], acc[0])
    close("ac %d" % n, values, acc / acc[0], 1e-4, 2e-5)


def subband(x, offset, relbw, d, count, pieces=1):
    out, info = probe(["subband", RATE, offset, relbw, d, count, pieces], x)
    y = out[0::2].astype(np.float64) + 1j * out[1::2].astype(np.float64)
    assert info["samples"] == len(y), info
    return y, out


def level_db(y, amp):
    return 20 * np.log10(np.sqrt(np.mean(np.abs(y) ** 2)) / amp)


def check_subband():
    d = 8
    relbw = np.floor(RATE / d) / RATE
    bw = relbw * RATE
    count = 20000
    n = count * d + 32768
    settle = 500  # output samples of filter delay and oscillator start
    for offset, gain_db in ((300_000.0, 10 * np.log10(0.95)), (0.0, 0.0)):
        # The shift's oscillator settles at an amplitude of sqrt(0.95); without
        # a shift the pass band keeps the level.
        tone = noisy_tones(n, ((offset + 20_000, 0.5),), 1, noise=0.0)
        y, _ = subband(tone, offset, relbw, d, count)
        assert len(y) == count, (offset, len(y))
        got = level_db(y[settle:], 0.5)
        assert abs(got - gain_db) <= 0.1, ("pass band", offset, got, gain_db)
        spec = np.abs(np.fft.fft(y[settle:]))
        hz = np.fft.fftfreq(len(y) - settle, d / RATE)[int(np.argmax(spec))]
        assert abs(hz - 20_000) <= RATE / d / (len(y) - settle), ("tone moved to", offset, hz)
        for out_hz in (offset + 2 * bw, offset - 2 * bw):
            far = noisy_tones(n, ((out_hz, 0.5),), 2, noise=0.0)
            y, _ = subband(far, offset, relbw, d, count)
            got = level_db(y[settle:], 0.5)
            assert got <= -50.0, ("stop band", offset, out_hz, got)

    # Input pieces of any length give the output of one piece, to the bit,
    # with a decimation that does not divide the filter's chunks.
    for d in (8, 7):
        relbw = np.floor(RATE / d) / RATE
        mixed = noisy_tones(12345 * d + 32768, ((310_000, 0.5), (900_000, 0.5)), 3)
        _, whole = subband(mixed, 300_000.0, relbw, d, 12345)
        assert whole.size == 2 * 12345, whole.size
        for pieces in (3, 10):
            _, split = subband(mixed, 300_000.0, relbw, d, 12345, pieces)
            assert split.tobytes() == whole.tobytes(), ("pieces", d, pieces)
    # Fewer samples than asked for: the output ends with the input.
    short = noisy_tones(50_000, ((300_000, 0.5),), 4)
    y, _ = subband(short, 300_000.0, 0.125, 8, 20000)
    assert 0 < len(y) < 20000, len(y)


def main():
    x = noisy_tones(3000, ((312_500, 1.0), (-500_000, 0.5)), 20261215)
    for n, limit in ((256, 1000), (255, 2000), (6, 2999), (333, 1500)):
        check_spectrum(x, n, limit)
    for n in (64, 7):
        check_ac(x, n)
    check_subband()
    print("ok")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAIL:", e)
        sys.exit(1)
