#!/usr/bin/python3
"""The signal-processing example of the run command: it captures from the
test radio, moves the carrier (+250 kHz) to 0 Hz, low-passes and decimates
it, splits it into bands and saves filtered.wav. sox must read the file as
two channels at 250 kS/s; numpy checks that the carrier in it sits at 0 Hz,
that the printed levels are those of the file's samples, and that the band
the example names is the one a direct band-pass computation finds."""
import os
import re
import subprocess
import sys
import tempfile
import wave

import numpy as np

import orvtest
from test_polyphasefilterbank_scipy import bands_direct, prototype

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "..", "examples", "dsp", "boot.js")
RATE = 250000
BANDS = 8


def level_db(x):
    return 20 * np.log10(2 * np.sqrt(2) * np.sqrt(np.mean(np.abs(x) ** 2)))


def main():
    with tempfile.TemporaryDirectory() as d:
        r = orvtest.run_bounded(["-f", os.path.abspath(EXAMPLE)], "the example", cwd=d, deadline=120)
        out = r.task_output()
        assert r.status == 0, r.err
        assert "(boot:0)> Captured 262144 samples at 100 MHz, 2000000 samples/s" in out, out
        m = re.search(r"Carrier offset: (-?\d+) Hz", out)
        assert m and abs(int(m.group(1)) - 250000) < 20, out
        m = re.search(r"Filtered: (\d+) samples at 250000 samples/s, centre 100\.250000 MHz, level (-?[\d.]+) dB", out)
        assert m, out
        length, filtered_db = int(m.group(1)), float(m.group(2))
        levels = [float(v) for v in re.findall(r"band \d: centre [\d.]+ MHz, level (-?[\d.]+) dB", out)]
        assert len(levels) == BANDS, out
        m = re.search(r"The carrier is in band (\d) of 8 \(centre ([\d.]+) MHz, 31250 samples/s\) at (-?[\d.]+) dB",
                      out)
        assert m, out
        band, band_db = int(m.group(1)), float(m.group(3))
        assert "filtered.wav saved: true" in out, out

        path = os.path.join(d, "filtered.wav")
        info = subprocess.run(["sox", "--i", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        assert info.returncode == 0, info.stderr
        text = info.stdout.decode()
        assert re.search(r"Channels\s*:\s*2", text) and re.search(r"Sample Rate\s*:\s*250000", text), text
        stat = subprocess.run(["sox", path, "-n", "stat"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        assert stat.returncode == 0, stat.stderr
        assert re.search(r"Samples read:\s*%d" % (2 * length), stat.stderr.decode()), stat.stderr

        with wave.open(path) as w:
            assert (w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes()) == (2, RATE, 2, length)
            s = np.frombuffer(w.readframes(length), dtype=np.int16).astype(np.float64).reshape(-1, 2) / 32768.0
        x = s[:, 0] + 1j * s[:, 1]
        # The carrier at 0 Hz: the mean phase step is (nearly) none.
        hz = np.angle(np.sum(np.conj(x[:-1]) * x[1:])) * RATE / (2 * np.pi)
        assert abs(hz) < 20, hz
        assert abs(level_db(x) - filtered_db) < 0.1, (level_db(x), filtered_db)
        # Bands of the file's samples by direct band-pass convolution.
        Tn = 2048 // BANDS
        P = length // BANDS
        y = bands_direct(x[:BANDS * P], prototype(BANDS, Tn), BANDS)
        want = [level_db(y[:, j]) for j in range(BANDS)]
        assert band == int(np.argmax(want)) == BANDS // 2, (band, want)
        assert abs(band_db - want[band]) < 0.2, (band_db, want)
        for j in range(BANDS):
            if j != band:
                assert levels[j] < band_db - 40 and want[j] < want[band] - 40, (j, levels, want)
    print("example checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
