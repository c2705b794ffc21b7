"""numpy readers of what the tests make the program write: the test radio's
counter signal in CF32 files, and the strongest tone of complex samples.

The counter: sample k carries I = k mod 32768 and Q = k // 32768, exact
integers in float (CF32) or in 16-bit pairs (CS16).
"""
import numpy as np


def write_counter(path, n):
    """A CF32 file of the counter's first n samples."""
    k = np.arange(n)
    iq = np.empty(2 * n, dtype="<f4")
    iq[0::2] = k % 32768
    iq[1::2] = k // 32768
    iq.tofile(path)


def counter_of(path):
    """The counter values k of a CF32 file, as exact integers; fails when the
    file ends inside a sample or holds anything but the counter's values."""
    iq = np.fromfile(path, dtype="<f4")
    assert iq.size % 2 == 0, "the file ends inside a sample (%d floats)" % iq.size
    i, q = iq[0::2], iq[1::2]
    assert np.all(i == np.round(i)) and np.all(q == np.round(q)), "the samples are not the counter's integers"
    assert np.all((i >= 0) & (i < 32768) & (q >= 0)), "a sample outside the counter's range"
    return i.astype(np.int64) + 32768 * q.astype(np.int64)


def counter_blocks(path, block):
    """The counter values of a CF32 file, one row per block of `block`
    samples; fails unless the file holds whole blocks."""
    k = counter_of(path)
    assert k.size % block == 0, "the file holds %d samples, not whole blocks of %d" % (k.size, block)
    return k.reshape(-1, block)


def first_break(k):
    """Index of the first value that does not follow its predecessor by one, or -1."""
    bad = np.nonzero(np.diff(k) != 1)[0]
    return int(bad[0]) + 1 if bad.size else -1


def peak_hz(x, rate):
    """Frequency (Hz) of the strongest component of the complex samples x at
    `rate`, and its magnitude over the median one (Hann window)."""
    n = len(x)
    mag = np.abs(np.fft.fft(x * np.hanning(n)))
    k = int(np.argmax(mag))
    return float(np.fft.fftfreq(n, 1.0 / rate)[k]), float(mag[k] / np.median(mag))
