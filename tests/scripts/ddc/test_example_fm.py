#!/usr/bin/python3
"""The FM example: it captures an FM carrier (a 1 kHz tone at 2.5 kHz peak
deviation) from the test radio, demodulates it with NBFM through a DDC and
saves fm.wav. numpy checks the WAV file: mono, 12 kHz, as long as the
capture, and holding the 1 kHz tone at the level the deviation gives (0.5 of
full scale) with little else beside it."""
import os
import sys
import tempfile
import wave

import numpy as np

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "..", "examples", "fm", "boot.js")
RATE = 12000
TONE_HZ = 1000.0


def tone_fit(x, rate):
    """Frequency of the strongest tone (windowed, zero-padded FFT, refined by
    a parabola through the peak), then the amplitude of a least-squares sine
    at that frequency and the rms of what is left."""
    n = len(x)
    size = 1 << (8 * n - 1).bit_length()
    spectrum = np.abs(np.fft.rfft((x - np.mean(x)) * np.hanning(n), size))
    k = int(np.argmax(spectrum[1:-1])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2])
    hz = (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / size
    t = np.arange(n) / rate
    m = np.column_stack([np.cos(2 * np.pi * hz * t), np.sin(2 * np.pi * hz * t), np.ones(n)])
    coef, *_ = np.linalg.lstsq(m, x, rcond=None)
    rest = x - m @ coef
    return hz, float(np.hypot(coef[0], coef[1])), float(np.sqrt(np.mean(rest ** 2)))


def main():
    with tempfile.TemporaryDirectory() as d:
        r = orvtest.run_bounded(["-f", os.path.abspath(EXAMPLE)], "the example", cwd=d, deadline=120)
        out = r.task_output()
        assert r.status == 0, r.err
        assert "Captured 1048576 samples at 2000000 samples/s" in out, out
        assert "Audio: 6292 samples at 12000 samples/s" in out, out
        assert "fm.wav saved: true" in out, out

        with wave.open(os.path.join(d, "fm.wav")) as w:
            assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, RATE), w.getparams()
            assert w.getnframes() == 6292, w.getnframes()
            x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2") / 32768.0
        # Past the start of the filters and the demodulator.
        hz, amp, rest = tone_fit(x[500:], RATE)
        print("tone %.3f Hz, amplitude %.4f, rest rms %.5f" % (hz, amp, rest))
        assert abs(hz - TONE_HZ) < 0.5, hz
        assert 0.45 < amp < 0.52, amp
        assert rest < 0.02 * amp, (rest, amp)
    print("example checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
