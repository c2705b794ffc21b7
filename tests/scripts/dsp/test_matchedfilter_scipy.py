#!/usr/bin/python3
"""The matched filter against scipy.signal.correlate: the level of every
whole-overlap start position, 20 log10(|correlation| / energy), and the
detections that the block search picks from them, with and without
frequency shifts of the reference."""
import numpy as np
from scipy import signal

import dspreftool as T


def levels(sig, ref):
    """Level (dB) at each start position where the reference lies wholly in the signal."""
    energy = float(np.sum(np.abs(ref.astype(np.complex128)) ** 2))
    c = signal.correlate(sig.astype(np.complex128), ref.astype(np.complex128), mode="valid")
    with np.errstate(divide="ignore"):
        return 20 * np.log10(np.abs(c) / energy)


def detections(level_rows, N, threshold):
    """The block search over precomputed levels: each block examines N start
    positions; the best (over shifts, then positions; the first on ties)
    reaching the threshold is a detection and the search goes on N past it."""
    L = level_rows[0].shape[0]
    b, found = 0, []
    while b < L:
        last = min(b + N, L)
        best, where = -np.inf, None
        for s, row in enumerate(level_rows):
            k = b + int(np.argmax(row[b:last]))
            if row[k] > best:
                best, where = row[k], (k, s)
        if best >= threshold:
            found.append((where[0], best, where[1]))
            b = where[0] + N
        else:
            b += N
    return found


def parse(text):
    lines = text.split("\n")
    count = int(lines[0])
    rows = [ln.split() for ln in lines[1:] if ln]
    return count, [(int(p), float(lv), float(fr)) for p, lv, fr in rows]


def main():
    rng = np.random.default_rng(3)
    N = 300
    ref = np.exp(2j * np.pi * rng.random(N)).astype(np.complex64)
    L = 7000
    # Copies at various amplitudes in noise, one of them cut by the end.
    sig = 0.05 * (rng.standard_normal(L) + 1j * rng.standard_normal(L))
    for pos, amp in ((0, 1.0), (310, 0.9), (1000, 1.1), (2222, 0.7), (3000, 0.8), (6500, 1.0), (6850, 1.0)):
        n = min(N, L - pos)
        sig[pos:pos + n] += amp * ref[:n]
    sig = sig.astype(np.complex64)
    lv = levels(sig, ref)
    for threshold in (-2.0, -4.0):
        _, text = T.run(["matched", "IN0", "IN1", 48000, 48000, 0, threshold], [sig, ref])
        count, found = parse(text)
        want = detections([lv], N, threshold)
        assert count == len(found) == len(want), (threshold, found, want)
        for (p, level, fr), (wp, wl, _) in zip(found, want):
            assert p == wp and abs(level - wl) < 1e-3 and fr == 0.0, ((p, level), (wp, wl))
    # The copies of amplitude 0.9 and above are about 0 dB or higher; the one
    # cut by the end of the signal is never examined.
    _, text = T.run(["matched", "IN0", "IN1", 48000, 48000, 0, -1.5], [sig, ref])
    positions = [p for p, _, _ in parse(text)[1]]
    assert positions == [0, 310, 1000, 6500], positions

    # Frequency search: copies moved by s bins of the 2N-point FFT are found
    # with that shift and the frequency s * rate / 2N (truncated towards 0).
    M, rate, B = 2 * N, 44100, 5
    sig = 0.05 * (rng.standard_normal(L) + 1j * rng.standard_normal(L))
    n = np.arange(L)
    for pos, s in ((500, 3), (2100, -3), (4000, 5), (5200, 0)):
        sig[pos:pos + N] += ref * np.exp(2j * np.pi * s * n[pos:pos + N] / M)
    sig = sig.astype(np.complex64)
    rows = []
    for s in range(-B, B + 1):
        shifted = (ref * np.exp(2j * np.pi * s * np.arange(N) / M)).astype(np.complex64)
        # The shifted reference is correlated at the block's own phase; the
        # magnitude of the correlation does not depend on it.
        rows.append(levels(sig, shifted))
    _, text = T.run(["matched", "IN0", "IN1", rate, rate, B, -2.0], [sig, ref])
    count, found = parse(text)
    want = detections(rows, N, -2.0)
    assert count == len(found) == len(want) == 4, (found, want)
    for (p, level, fr), (wp, wl, ws) in zip(found, want):
        s = ws - B
        hz = int(abs(s) * rate // M) * (1 if s >= 0 else -1)
        assert p == wp and abs(level - wl) < 2e-3 and fr == hz, ((p, level, fr), (wp, wl, hz))


if __name__ == "__main__":
    main()
