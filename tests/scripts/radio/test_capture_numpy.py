#!/usr/bin/python3
"""numpy checks of what captures of the test radio hold: where the tone lands
after tuning and after the sub-band shift, a counter without gaps, and the
sub-band's sample grid across the filter's chunk boundaries."""
import os
import subprocess
import tempfile

import numpy as np

import orvtest
import samplefiles


def load_cf32(d, name):
    data = np.fromfile(os.path.join(d, name), dtype=np.complex64)
    with open(os.path.join(d, name + ".txt")) as f:
        length, freq, rate = (int(v) for v in f.read().split())
    assert len(data) == length, (name, len(data), length)
    return data, freq, rate


def main():
    dump = os.path.join(orvtest.build_dir(), "tests", "radiodump")
    with tempfile.TemporaryDirectory() as d:
        p = subprocess.run([dump, d], env=orvtest.environment(), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        out = p.stdout.decode("utf-8", "replace")
        assert p.returncode == 0, out

        # Tuned to 100 MHz, the 100.3 MHz tone sits at +300 kHz; at 100.5 MHz at -200 kHz.
        for name, want_hz, want_f in (("tone.cf32", 300e3, 100000000), ("retuned.cf32", -200e3, 100500000)):
            x, f, rate = load_cf32(d, name)
            assert (f, rate) == (want_f, 2000000), (name, f, rate)
            hz, snr = samplefiles.peak_hz(x, rate)
            assert abs(hz - want_hz) <= rate / len(x), (name, hz)
            assert snr > 1000, (name, snr)
            assert abs(np.sqrt(np.mean(np.abs(x) ** 2)) - 0.5) < 0.01, name

        # Sub-band: the tone moved to 0 Hz at 250 kS/s, centre 100.3 MHz.
        x, f, rate = load_cf32(d, "subband.cf32")
        assert (len(x), f, rate) == (50000, 100300000, 250000), (len(x), f, rate)
        hz, snr = samplefiles.peak_hz(x[2000:], rate)
        assert abs(hz) <= rate / (len(x) - 2000), hz
        assert snr > 1000, snr

        # Grid: 10 kHz off the shift, the clean tone must advance by the same
        # phase step on every output sample (a slipped sample at a chunk edge
        # would jump by 2*pi*10e3/2e6).
        x, f, rate = load_cf32(d, "grid.cf32")
        assert (len(x), rate) == (40000, 2000000 // 7), (len(x), rate)
        y = x[1000:]
        steps = np.angle(y[1:] * np.conj(y[:-1]))
        want = 2 * np.pi * 10e3 / rate
        assert np.max(np.abs(steps - want)) < 2 * np.pi * 10e3 / 2e6 / 4, np.max(np.abs(steps - want))
        assert np.std(np.abs(y)) < 1e-3 * np.mean(np.abs(y))

        # Counter: I + 32768 Q counts up by one from sample to sample.
        x, f, rate = load_cf32(d, "counter.cf32")
        k = np.round(x.real).astype(np.int64) + 32768 * np.round(x.imag).astype(np.int64)
        assert len(k) == 300000 and np.all(np.diff(k) == 1), np.nonzero(np.diff(k) != 1)
        blocks = []
        for i, (freq, rate) in enumerate(((101000000, 2000000), (433920000, 1000000))):
            raw = np.fromfile(os.path.join(d, "multi%d.cs16" % i), dtype=np.int16).reshape(-1, 2).astype(np.int64)
            with open(os.path.join(d, "multi%d.cs16.txt" % i)) as fh:
                length, f, r = (int(v) for v in fh.read().split())
            assert (f, r) == (freq, rate), (i, f, r)
            assert len(raw) == length == (([10000, 20000][i] // 4096) + 1) * 4096, (i, len(raw), length)
            kk = raw[:, 0] + 32768 * raw[:, 1]
            assert np.all(np.diff(kk) == 1), i
            blocks.append(kk)
        # One stream over both steps: the second block goes on where the first ended.
        assert blocks[1][0] == blocks[0][-1] + 1
        assert blocks[0][0] > k[-1]
    print("capture checks passed")


if __name__ == "__main__":
    main()
