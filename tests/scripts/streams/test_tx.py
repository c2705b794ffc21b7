#!/usr/bin/python3
"""Transmission through the test radio: the native test queues a 10 kHz tone at
250 kHz with a carrier offset of 50 kHz, then a block beyond full scale; the
TX file must hold the tone at 60 kHz at 1 MHz, level-scaled to 0.9 of full
scale, the second block saturated (not wrapped), and silence after."""
import os
import subprocess
import sys
import tempfile

import numpy as np

import orvtest

RATE = 1000000
FULL = 32768.0


def main():
    exe = os.path.join(orvtest.build_dir(), "tests", "unit_tests")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "tx.cs16")
        env = dict(os.environ, ORV_TX_FILE=path)
        p = subprocess.run([exe, "--gtest_filter=SoapyTx.QueuedBlocksReachTheTransmitStream"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if p.returncode != 0:
            print(p.stdout.decode("utf-8", "replace"))
            sys.exit("native transmission test failed")
        raw = np.fromfile(path, dtype="<i2")
    # Six blocks of the first transmission, two of the second.
    assert raw.size == 8 * 131072 * 2, raw.size
    x = raw[0::2].astype(np.float64) + 1j * raw[1::2].astype(np.float64)

    # The tone: 100000 samples at 250 kHz became 400000 at 1 MHz.
    seg = x[4096:4096 + 262144]
    mag = np.abs(np.fft.fft(seg * np.hanning(seg.size)))
    freqs = np.fft.fftfreq(seg.size, 1.0 / RATE)
    peak = freqs[np.argmax(mag)]
    assert abs(peak - 60000) < 2 * RATE / seg.size, peak
    others = np.delete(mag, range(max(0, np.argmax(mag) - 40), np.argmax(mag) + 41))
    assert 20 * np.log10(mag.max() / others.max()) > 40, "tone not clean"
    level = np.mean(np.abs(seg))
    want = 0.5 * 0.9 * FULL
    assert abs(level - want) / want < 0.03, (level, want)

    # The second block saturates at the int16 limits instead of wrapping.
    sat = x[400000 + 4096:600000 - 4096]
    assert raw[2 * 404096:2 * 595904].max() == 32767 and raw[2 * 404096:2 * 595904].min() == -32768
    assert np.max(np.abs(np.diff(sat.real))) < 40000, "wrapped samples"
    assert np.max(np.abs(np.diff(sat.imag))) < 40000, "wrapped samples"

    # Padding of the last block and the final block of silence.
    assert np.all(x[600000 + 64:6 * 131072] == 0)
    print("ok")


if __name__ == "__main__":
    main()
