#!/usr/bin/python3
"""The radio example of the run command: it captures from the test radio and
saves capture.cf32 and capture.wav; numpy checks that the tone sits where the
tuning puts it (+250 kHz) in both files and in the printed peak."""
import os
import re
import tempfile
import wave

import numpy as np

import orvtest
import samplefiles

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "..", "examples", "radio", "boot.js")


def peak_hz(x, rate):
    return samplefiles.peak_hz(x[:65536], rate)[0]


def main():
    with tempfile.TemporaryDirectory() as d:
        r = orvtest.run(["-f", os.path.abspath(EXAMPLE)], cwd=d)
        out = r.task_output()
        assert r.status == 0, r.err
        assert "(boot:0)> Tuned to 100 MHz at 2000000 samples/s" in out, out
        assert "capture.cf32 saved: true" in out and "capture.wav saved: true" in out, out
        x = np.fromfile(os.path.join(d, "capture.cf32"), dtype=np.complex64)
        assert len(x) == 262144, len(x)
        assert abs(peak_hz(x, 2e6) - 250e3) < 2e6 / 65536, peak_hz(x, 2e6)
        with wave.open(os.path.join(d, "capture.wav")) as w:
            assert w.getnchannels() == 2 and w.getframerate() == 2000000, (w.getnchannels(), w.getframerate())
            frames = w.readframes(w.getnframes())
            width = w.getsampwidth()
        dtype = {2: np.int16, 4: np.int32}.get(width)
        if dtype is not None:
            s = np.frombuffer(frames, dtype=dtype).astype(np.float64).reshape(-1, 2)
            assert abs(peak_hz(s[:, 0] + 1j * s[:, 1], 2e6) - 250e3) < 2e6 / 65536
        m = re.search(r"Strongest peak: ([-0-9.]+) MHz", out)
        assert m and abs(float(m.group(1)) - 100.25) < 0.001, out
    print("example checks passed")


if __name__ == "__main__":
    main()
