#!/usr/bin/python3
"""The polyphase filter bank and the block decomposition against numpy:
the prototype against its formula and scipy's frequency response, every band
output against a direct band-pass convolution (np.convolve) sampled every M
inputs, tones inside a band against at least 40 dB in the neighbours, and the
decomposition's shift with the oscillator modelled in float32."""
import numpy as np
from scipy import signal

import dspreftool as T


def prototype(M, Tn):
    L = M * Tn
    k = np.arange(L)
    h = np.sinc((k - (L - 1) / 2) / M) / M * np.blackman(L + 2)[1:-1]
    return h / h.sum()


def bands_direct(x, h, M):
    """Band j at step m: sum_n h[n] e^(j 2 pi c_j n) x[t - n] with t the
    newest input of the step and c_j = (j - M//2) / M."""
    n = np.arange(len(h))
    steps = len(x) // M
    t = np.arange(steps) * M + M - 1
    out = np.empty((steps, M), dtype=np.complex128)
    for j in range(M):
        c = (j - M // 2) / M
        y = np.convolve(x.astype(np.complex128), h * np.exp(2j * np.pi * c * n))
        out[:, j] = y[t]
    return out


def main():
    rng = np.random.default_rng(11)
    for M, Tn in ((4, 10), (8, 16), (5, 12), (16, 6), (1, 32)):
        h, _ = T.run(["taps", M, Tn, "OUT"], out=True, out_dtype=np.float64)
        want = prototype(M, Tn)
        assert np.max(np.abs(h - want)) < 1e-12, (M, Tn)
        # Cut-off at half a band: -6 dB at fs / 2M (below the Nyquist
        # frequency), unit gain at 0 Hz.
        w, H = signal.freqz(h, worN=[0.0, np.pi / M])
        assert abs(abs(H[0]) - 1) < 1e-12, (M, Tn, H)
        assert M == 1 or abs(20 * np.log10(abs(H[1])) + 6.02) < 0.1, (M, Tn, H)

        x = (rng.standard_normal(M * 300) + 1j * rng.standard_normal(M * 300)).astype(np.complex64)
        y, _ = T.run(["pfb", "IN0", "OUT", M, Tn], [x], out=True)
        y = y.reshape(-1, M)
        ref = bands_direct(x, h, M)
        assert y.shape == ref.shape
        err = np.max(np.abs(y - ref)) / np.sqrt(np.mean(np.abs(ref) ** 2))
        assert err < 1e-5, (M, Tn, err)

    # Tones inside a band: the band holds them, its neighbours are at least
    # 40 dB lower, as the prototype's response predicts.
    for M, Tn, inside in ((8, 16, 0.3), (64, 32, 0.4), (7, 12, 0.3), (256, 8, 0.2)):
        h = prototype(M, Tn)
        for band in (0, M // 2 - 1, M // 2 + 1):
            for off in (-inside, 0.13, inside):
                f = (band - M // 2 + off) / M
                x = T.tones(M * (4 * Tn + 100), [f]).astype(np.complex64)
                y, _ = T.run(["pfb", "IN0", "OUT", M, Tn], [x], out=True)
                p = np.mean(np.abs(y.reshape(-1, M)[2 * Tn:]) ** 2, axis=0)
                level = 10 * np.log10(p + 1e-30)
                assert int(np.argmax(p)) == band, (M, Tn, band, off)
                for nb in ((band + 1) % M, (band - 1) % M):
                    assert level[nb] - level[band] < -40, (M, Tn, band, off, level[nb] - level[band])
                    # The neighbour sees the tone at 1 - |off| bands off its centre.
                    d = (f - (nb - M // 2) / M + 0.5) % 1.0 - 0.5
                    _, H = signal.freqz(h, worN=[2 * np.pi * abs(d)])
                    assert abs(level[nb] - 20 * np.log10(abs(H[0]))) < 1.0, (M, band, off)

    # Decomposition: K rows of P = length / K samples, the bank on the input
    # mixed by the oscillator at the shift (float32 model), the groups in order.
    K, fs, shift = 8, 48000.0, -16000.0
    n = K * 600 + 5  # the 5 samples beyond whole groups are not used
    x = (T.tones(n, [10000 / fs, -3000 / fs], [1.0, 0.3]) + 0.01 * rng.standard_normal(n)).astype(np.complex64)
    Tn = 2048 // K
    for s in ("none", shift):
        y, _ = T.run(["decompose", "IN0", "OUT", K, fs, s], [x], out=True)
        y = y.reshape(K, -1)
        assert y.shape == (K, 600)
        xin = x[:K * 600]
        if s != "none":
            xin = T.mix_double_sum(xin, float(np.float32(s)) * 2 * np.pi / fs)
        ref = bands_direct(xin, prototype(K, Tn), K).T
        err = np.max(np.abs(y - ref)) / np.sqrt(np.mean(np.abs(ref) ** 2))
        assert err < 1e-4, (s, err)


if __name__ == "__main__":
    main()
