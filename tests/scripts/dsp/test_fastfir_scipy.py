#!/usr/bin/python3
"""The fast FIR filter against scipy: its design (vmbase/dsp/fastfir.h) is
a low-pass of half the band's width, windowed by the four-term
Blackman-Nuttall window over its 2049 taps and moved to the band's centre,
made here with scipy's firwin and nuttall window. The output must equal np.convolve of the input
with those taps over calls of several lengths; the impulse response the
filter applies must meet the design under freqz (pass-band ripple and
stop-band attenuation of the scipy design beyond the window's main lobe,
-6 dB at both edges); tones inside the band keep their level and tones well
outside it are gone."""
import numpy as np
from scipy import signal

import dspreftool as T

N = 4096
TAPS = 2049
# Half the main lobe of a four-term cosine window, in cycles per sample.
MAIN_LOBE = 4.0 / (TAPS - 1)


def design(lo, hi, rate):
    """The taps for the band [lo, hi] Hz at `rate`."""
    half = (hi / rate - lo / rate) * 0.5
    centre = (lo / rate + hi / rate) * 0.5
    h = signal.firwin(TAPS, half, window="nuttall", scale=False, fs=1.0)
    m = np.arange(TAPS) - (TAPS - 1) // 2
    return h * np.exp(2j * np.pi * centre * m)


def applied_response(lo, hi, offset, rate):
    """The impulse response the filter applies, from an impulse through it."""
    x = np.zeros(N, dtype=np.complex64)
    x[0] = 1
    y, _ = T.run(["fastfir", "IN0", "OUT", lo, hi, offset, rate, N], [x], out=True)
    return y[:TAPS]


def bands(h, lo, hi, rate):
    """|H| over the pass band and over the stop band (both beyond the main
    lobe from the edges) and at the two edges."""
    f = np.linspace(-rate / 2, rate / 2, 16385)
    _, H = signal.freqz(h, worN=f, fs=rate)
    tw = MAIN_LOBE * rate
    passband = (f >= lo + tw) & (f <= hi - tw)
    stopband = (f <= lo - tw) | (f >= hi + tw)
    _, edges = signal.freqz(h, worN=[lo, hi], fs=rate)
    return np.abs(H[passband]), np.abs(H[stopband]), np.abs(edges)


def check_design():
    for lo, hi, offset, rate in ((-6250, 6250, 0, 100000), (-3000, 1500, 10000, 48000), (1000, 9000, -20000, 50000)):
        h = applied_response(lo, hi, offset, rate)
        ref = design(lo + offset, hi + offset, rate)
        assert np.max(np.abs(h - ref)) < 1e-6, (lo, hi, offset, np.max(np.abs(h - ref)))
        ref_pass, ref_stop, _ = bands(ref, lo + offset, hi + offset, rate)
        got_pass, got_stop, edges = bands(h, lo + offset, hi + offset, rate)
        ripple = np.max(np.abs(20 * np.log10(got_pass)))
        assert ripple < max(2 * np.max(np.abs(20 * np.log10(ref_pass))), 1e-4), (lo, hi, offset, ripple)
        atten = 20 * np.log10(np.max(got_stop))
        assert atten < 20 * np.log10(np.max(ref_stop)) + 3.0 and atten < -90, (lo, hi, offset, atten)
        assert np.all(np.abs(20 * np.log10(edges) + 6.02) < 0.1), (lo, hi, offset, 20 * np.log10(edges))


def check_outputs():
    rng = np.random.default_rng(11)
    x = ((rng.standard_normal(20480) + 1j * rng.standard_normal(20480)) * 0.5).astype(np.complex64)
    for lo, hi, offset, rate in ((-6250, 6250, 0, 100000), (-3000, 1500, 10000, 48000), (1000, 9000, -20000, 50000)):
        h = design(lo + offset, hi + offset, rate)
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


def main():
    check_design()
    check_outputs()


if __name__ == "__main__":
    main()
