#!/usr/bin/python3
"""The block low-pass (FFT shift filter, shift, decimation) against scipy:
its low-pass is the Kaiser-windowed sinc that vmbase/dsp/decimatingfilter.h,
fftshiftfilter.h and kaiser.h state (2 * 256 + 1 taps for the FFT of 2048,
cut-off at half the two-sided bandwidth, 55 dB, the window's argument pi
times the Kaiser beta of 55 dB), made here by scipy's firwin and
kaiser_beta. The output must equal scipy.signal.lfilter of the input with
those taps (mixed first by the float32 model of the filter's oscillator when
shifting) and 512 zeros after it, its first 512 samples (the start-up over no
history) dropped, every D-th sample kept from the first: len(x) // D samples,
the block's end included (its last samples are compared on their own as
well); and the impulse response the filter applies must meet the design under
freqz: pass-band ripple, stop-band attenuation beyond the transition width
kaiserord gives for that window and length, -6 dB at the cut-off."""
import numpy as np
from scipy import signal

import dspreftool as T

FFT, PUSH = 2048, 6144  # samples per push into the filter (its oscillator restarts from its state at each)
NUMTAPS = 2 * (FFT // 8) + 1
ATTEN_DB = 55.0
# The window's argument: pi times the Kaiser beta of the attenuation.
BETA = np.pi * signal.kaiser_beta(ATTEN_DB)


def kaiser_lowpass(rel_bandwidth):
    """The design's taps for a two-sided bandwidth (fraction of the rate)."""
    cutoff = float(np.float32(rel_bandwidth)) / 2
    return signal.firwin(NUMTAPS, cutoff, window=("kaiser", BETA), scale=False, fs=1.0)


def transition_width():
    """Width of the transition band (fraction of the rate) that kaiserord
    gives for this window and length: the window of beta BETA is that of the
    attenuation A with beta = 0.1102 (A - 8.7)."""
    a = BETA / 0.1102 + 8.7
    width = (a - 7.95) / (2.285 * np.pi * (NUMTAPS - 1))  # in units of the Nyquist rate
    numtaps, beta = signal.kaiserord(a, width)
    assert numtaps == NUMTAPS and abs(beta - BETA) < 1e-9, (numtaps, beta)
    return width / 2


def applied_response(bw, fs):
    """The impulse response the filter applies, from an impulse through it."""
    n, at = 2 * FFT, 600
    x = np.zeros(n, dtype=np.complex64)
    x[at] = 1
    y, _ = T.run(["filter", "IN0", "OUT", bw, fs, 1, 0], [x], out=True)
    return y[at - (NUMTAPS - 1):at + 1]


def check_design(bw, fs):
    h = applied_response(bw, fs)
    ref = kaiser_lowpass(bw / fs)
    assert np.max(np.abs(h - ref)) < 3e-6 * np.max(np.abs(ref)), (bw, np.max(np.abs(h - ref)))
    fc, tw = bw / fs / 2, transition_width()
    f = np.linspace(0, 0.5, 8193)
    _, H = signal.freqz(h, worN=f, fs=1.0)
    mag = np.abs(H)
    delta = 10 ** (-ATTEN_DB / 20)
    passband = f <= fc - tw
    stopband = f >= fc + tw
    assert np.max(np.abs(mag[passband] - 1)) < delta, (bw, np.max(np.abs(mag[passband] - 1)))
    assert 20 * np.log10(np.max(mag[stopband])) < -ATTEN_DB, (bw, 20 * np.log10(np.max(mag[stopband])))
    _, Hc = signal.freqz(h, worN=[fc], fs=1.0)
    assert abs(20 * np.log10(abs(Hc[0])) + 6.02) < 0.1, (bw, 20 * np.log10(abs(Hc[0])))


def reference(x, bw, fs, D, shift):
    h = kaiser_lowpass(bw / fs)
    if shift != 0:
        angle = float(np.float32(shift * (-2 * np.pi) / fs))
        x = T.mix_double_sum(x, angle, restart_at=range(0, len(x), PUSH))
    delay = len(h) - 1
    padded = np.concatenate([x.astype(np.complex128), np.zeros(delay)])
    y = signal.lfilter(h, [1.0], padded)[delay:]
    return y[::D][:len(x) // D]


def compare(y, x, want, what, tail=600):
    """Largest error relative to the input's RMS, over the whole result and
    over its last `tail` samples."""
    assert len(y) == len(want), (what, len(y), len(want))
    rms = np.sqrt(np.mean(np.abs(x) ** 2))
    err = np.max(np.abs(y - want)) / rms
    end = np.max(np.abs(y[-tail:] - want[-tail:])) / rms
    assert err < 2e-5 and end < 2e-5, (what, err, end)


def main():
    rng = np.random.default_rng(8)
    fs = 48000.0
    for bw in (6000, 20000):
        check_design(bw, fs)
    n = 40000
    x = (T.tones(n, [1000 / fs, 7000 / fs, -15000 / fs], [1.0, 0.5, 0.5]) +
         0.1 * (rng.standard_normal(n) + 1j * rng.standard_normal(n))).astype(np.complex64)
    for bw, D, shift in ((6000, 1, 0), (6000, 3, 0), (10000, 4, 7000), (2000, 1, -15000), (20000, 2, 1234.5)):
        y, _ = T.run(["filter", "IN0", "OUT", bw, fs, D, shift], [x], out=True)
        compare(y, x, reference(x, bw, fs, D, shift), (bw, D, shift))
    # Lengths that end anywhere in an FFT block, shorter than one among them:
    # every one gives len // D samples.
    for n, D in ((1, 1), (513, 2), (1024, 1), (FFT - 1, 1), (4096, 1), (5000, 3), (10160, 4), (PUSH + 1, 1)):
        y, _ = T.run(["filter", "IN0", "OUT", 6000, fs, D, 0], [x[:n]], out=True)
        compare(y, x[:n], reference(x[:n], 6000, fs, D, 0), (n, D), tail=min(600, n // D))


if __name__ == "__main__":
    main()
