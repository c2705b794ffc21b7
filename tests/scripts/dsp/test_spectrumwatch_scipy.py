#!/usr/bin/python3
"""The spectrum watch's measurements against numpy and scipy: the band level
and the distance of a band's magnitudes from the Rayleigh distribution of its
mean power (noise passes, a tone does not), and the change detector's
averaged and peak spectrum in centred bin order."""
import numpy as np
from scipy import stats

import dspreftool as T


def rayleigh_reference(block):
    """Level in dB and the percentage of sorted magnitudes whose empirical
    distribution leaves the band of half-width D around the Rayleigh
    distribution of the block's mean power."""
    n = len(block)
    m = np.sort(np.abs(block.astype(np.complex128)))
    p = np.mean(np.abs(block.astype(np.complex128)) ** 2)
    level = 20 * np.log10(2 * np.sqrt(2) * np.sqrt(p))
    # Mean power P = 2 sigma^2 for a Rayleigh distribution of scale sigma.
    cdf = stats.rayleigh.cdf(m, scale=np.sqrt(p / 2))
    d = 1.5174271293851462 * np.sqrt(1.0 / (2 * n))
    empirical = np.arange(1, n + 1) / n
    return level, np.count_nonzero(np.abs(empirical - cdf) > d) * 100.0 / n, np.abs(empirical - cdf) - d


def main():
    rng = np.random.default_rng(7)
    n = 128
    blocks = 40
    noise = (rng.standard_normal(n * blocks) + 1j * rng.standard_normal(n * blocks)) * 0.05
    t = np.arange(n * blocks)
    tone = 0.5 * np.exp(2j * np.pi * 0.01 * t) + noise * 0.1
    for name, sig in (("noise", noise), ("tone", tone)):
        sig = sig.astype(np.complex64)
        y, _ = T.run(["bandstats", "IN0", "OUT", n], [sig], out=True, out_dtype=np.float32)
        assert len(y) == 2 * blocks, (name, len(y))
        scores = []
        for b in range(blocks):
            level, score, margin = rayleigh_reference(sig[b * n:(b + 1) * n])
            assert abs(y[2 * b] - level) < 1e-3, (name, b, y[2 * b], level)
            # A point within float rounding of the band's edge may fall either way.
            close = np.count_nonzero(np.abs(margin) < 1e-5) * 100.0 / n
            assert abs(y[2 * b + 1] - score) <= close + 1e-4, (name, b, y[2 * b + 1], score)
            scores.append(score)
        if name == "noise":
            assert np.mean(scores) < 10, scores
        else:
            assert min(scores) > 50, scores

    # The change detector's spectrum: frames of N bins (zeros past the end),
    # |FFT| summed and peaked per bin, bins N/2 ... N-1 first.
    for nbins, frames, length in ((64, 10, 640), (256, 7, 1500)):
        x = (rng.standard_normal(length) + 1j * rng.standard_normal(length)).astype(np.complex64)
        x += (0.8 * np.exp(2j * np.pi * 0.2 * np.arange(length))).astype(np.complex64)
        y, _ = T.run(["cdspectrum", "IN0", "OUT", nbins, frames], [x], out=True, out_dtype=np.float32)
        padded = np.zeros(nbins * frames, dtype=np.complex128)
        padded[:min(length, nbins * frames)] = x[:nbins * frames]
        mags = np.abs(np.fft.fftshift(np.fft.fft(padded.reshape(frames, nbins), axis=1), axes=1))
        average = 20 * np.log10(mags.sum(axis=0) / nbins / frames + 1e-12)
        peak = 20 * np.log10(mags.max(axis=0) / nbins)
        assert np.max(np.abs(y[:nbins] - average)) < 1e-3, np.max(np.abs(y[:nbins] - average))
        assert np.max(np.abs(y[nbins:] - peak)) < 1e-3
        # The tone at +0.2 of the rate lands in bin N/2 + 0.2 N.
        assert int(np.argmax(y[:nbins])) == nbins // 2 + int(round(0.2 * nbins))


if __name__ == "__main__":
    main()
