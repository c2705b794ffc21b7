#!/usr/bin/python3
"""The down-converter against scipy: the oscillator as a float32 model, each
stage as scipy's lfilter followed by taking every second sample, and the whole
chain over streams cut into calls of varied (also odd) lengths, which must
give the same stream as one call. Then the chain as a user sees it: a tone
brought to 0 Hz at the output rate keeps its level, and a neighbour that would
fold into the pass band is gone."""
import numpy as np
from scipy import signal

import dspreftool as T

f32 = np.float32
H11 = np.array([0.0060431030578911304, 0, -0.04937251657247543, 0, 0.2933294475078583, 0.5,
                0.2933294475078583, 0, -0.04937251657247543, 0, 0.0060431030578911304],
               dtype=np.float32).astype(np.float64)
CIC = np.array([1, 3, 3, 1], dtype=np.float64) / 8


def halfband_table(taps):
    _, out = T.run(["halfband", taps])
    return np.array([float(v) for v in out.split()])


def phasor_steps(n, freq, in_rate):
    """The rotation applied to each sample: the phasor advanced by one step
    before it is renormalised with 1.95 - |z|^2."""
    inc = f32(float(freq) * 6.283185307179586 / float(f32(in_rate)))
    a, b = f32(np.cos(float(inc))), f32(np.sin(float(inc)))
    c, s = f32(1), f32(0)
    gr = np.empty(n, dtype=np.float32)
    gi = np.empty(n, dtype=np.float32)
    for i in range(n):
        g = c * a - s * b
        e = c * b + a * s
        f = f32(1.95 - float(c * c + s * s))
        gr[i], gi[i] = g, e
        c, s = g * f, e * f
    return gr, gi


def model(x, freq, in_rate, stages):
    gr, gi = phasor_steps(len(x), freq, in_rate)
    xr = x.real.astype(np.float32)
    xi = x.imag.astype(np.float32)
    y = ((gr * xr - gi * xi) + 1j * (gi * xr + gr * xi)).astype(np.complex128)
    for taps in stages:
        h = CIC if taps == 4 else H11 if taps == 11 else halfband_table(taps)
        count = len(y) // 2
        filtered = signal.lfilter(h, 1.0, y)
        # The CIC output i ends at input 2i + 1, the odd-length filters are
        # centred so that output i is the filter's output at input 2i.
        y = filtered[1:2 * count:2] if taps == 4 else filtered[0:2 * count:2]
    return y


def chain(in_rate, bw, freq, x, chunks):
    y, out = T.run(["downconvert", "IN0", "OUT", in_rate, bw, freq, ",".join(str(c) for c in chunks)],
                   [x.astype(np.complex64)], out=True)
    head = [int(v) for v in out.split()]
    return y, head[0], head[1], head[2:]


def noise(n, seed):
    rng = np.random.default_rng(seed)
    return (rng.standard_normal(n) + 1j * rng.standard_normal(n)) * 0.5


def check_chains():
    # (input rate, bandwidth, oscillator Hz, expected stages, maximum input,
    #  call patterns; the input length is a whole number of patterns)
    cases = [
        (2048000, 25000, -310000.0, [11, 11, 15, 27], 262144, [[8192], [4001, 12287, 6001, 1]], 4),
        (2400000, 24000, 123456.0, [11, 11, 15, 23, 51], 262144, [[262144], [131071, 131073]], 2),
        (10000000, 100, 2500.0, [4] * 8 + [11, 11], -1, [[1, 3, 1023, 77, 5, 2987]], 256),
        (250000, 12500, -40000.0, [19, 27], 65536, [[65536], [4097, 65535, 2049, 59855]], 1),
        (48000, 12000, 1000.0, [], -1, [[4096], [1, 4095, 2, 4094]], 4),
    ]
    for in_rate, bw, freq, stages, max_in, patterns, reps in cases:
        n = sum(patterns[-1]) * reps
        if in_rate == 250000:
            n = 131072 * 2
        x = noise(n, in_rate % 97)
        want = model(x, freq, in_rate, stages)
        first = None
        for pattern in patterns:
            y, rate, got_max, got_stages = chain(in_rate, bw, freq, x, pattern)
            assert got_stages == stages, (in_rate, bw, got_stages)
            assert got_max == max_in, (in_rate, bw, got_max)
            assert rate == int(in_rate / 2 ** len(stages)), (in_rate, rate)
            assert len(y) == len(want), (in_rate, pattern, len(y), len(want))
            err = np.max(np.abs(y - want))
            assert err < 5e-5, (in_rate, bw, pattern, err)
            if first is None:
                first = y
            else:
                # Calls of other lengths continue the same stream exactly.
                assert np.array_equal(y, first), (in_rate, pattern, np.max(np.abs(y - first)))


def level_at(y, f, rate):
    t = np.arange(len(y))
    w = signal.windows.hann(len(y))
    return abs(np.sum(y * w * np.exp(-2j * np.pi * f / rate * t))) / np.sum(w)


def check_tones():
    # 2.4 Msps to 75 kHz: the wanted tone at +300 kHz comes out at 0 Hz with
    # the oscillator's steady scale sqrt(0.95); a tone 80 kHz above it would
    # fold onto +5 kHz at the output rate.
    in_rate = 2400000
    n = 32 * 45000
    t = np.arange(n)
    x = np.exp(2j * np.pi * 300000 / in_rate * t) + np.exp(2j * np.pi * 380000 / in_rate * t)
    y, rate, _, _ = chain(in_rate, 24000, -300000.0, x, [262144])
    assert rate == 75000, rate
    settled = y[2000:]
    assert np.max(np.abs(np.abs(settled) - np.sqrt(0.95))) < 1e-3, np.max(np.abs(np.abs(settled) - np.sqrt(0.95)))
    ref = level_at(settled, 0.0, rate)
    alias = level_at(settled, 5000.0, rate)
    rejection = 20 * np.log10(ref / max(alias, 1e-30))
    assert rejection > 110, rejection


def main():
    check_chains()
    check_tones()


if __name__ == "__main__":
    main()
