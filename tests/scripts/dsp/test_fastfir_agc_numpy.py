#!/usr/bin/python3
"""The AGC's behaviour as vmbase/dsp/agc.h states it, measured with numpy on
the output envelope: gain against input level (knee and slope), the
look-ahead on a level step up, the decay time and the hang time after a step
down. (The fast FIR filter's checks are in test_fastfir_scipy.py.)"""
import numpy as np

import dspreftool as T

SR = 12500
DELAY = int(SR * 0.015)      # the look-ahead: 15 ms
WINDOW = int(SR * 0.018)     # the peak window: 18 ms


def agc(x, on=1, hang=0, threshold=-100, manual=20, slope=2, decay=200, chunk=1000):
    y, _ = T.run(["agc", "IN0", "OUT", on, hang, threshold, manual, slope, decay, SR, chunk],
                 [x.astype(np.complex64)], out=True)
    assert len(y) == len(x)
    return y


def steps(*parts):
    """Complex tones of 125 Hz, one (amplitude, seconds) part after another;
    answers the samples and the first sample of each part."""
    x, starts, t0 = [], [], 0
    for amp, seconds in parts:
        n = int(seconds * SR)
        t = np.arange(t0, t0 + n)
        x.append(amp * np.exp(2j * np.pi * 0.01 * t))
        starts.append(t0)
        t0 += n
    return np.concatenate(x), starts


def ms(t):
    """Samples in t milliseconds."""
    return int(round(t * SR / 1000))


def db(v):
    return 20 * np.log10(v)


def steady_out(amp, **kw):
    """The settled output magnitude for a steady tone of amplitude amp."""
    x, _ = steps((amp, 1.5))
    return float(np.mean(np.abs(agc(x, **kw)[-2500:])))


def check_agc_gain_law():
    # Above the knee (threshold T dB: amplitude 0.9 * 10^(T/20)) the output
    # follows 0.7 * 0.9 * (A / 0.9)^(slope / 100); below it the gain is fixed
    # at its knee value, so that the output grows 1 dB per dB. With the DDC's
    # settings (-100 dB, slope 2) the knee lies at 9e-6.
    for threshold, slope in ((-40, 50), (-100, 2), (-20, 10)):
        knee = 0.9 * 10 ** (threshold / 20)
        g = slope / 100
        amps = [knee * k for k in (0.05, 0.2, 0.5, 2, 10, 100)] + [1.0]
        amps = [a for a in amps if a <= 1.0]
        outs = [steady_out(a, threshold=threshold, slope=slope) for a in amps]
        for a, o in zip(amps, outs):
            want = 0.63 * (a / 0.9) ** g if a > knee else a * 0.7 * 10 ** (threshold / 20 * (g - 1))
            assert abs(db(o / want)) < 0.05, (threshold, slope, a, o, want)
        above = [(a, o) for a, o in zip(amps, outs) if a > knee * 1.5]
        below = [(a, o) for a, o in zip(amps, outs) if a < knee / 1.5]
        for pts, want in ((above, g), (below, 1.0)):
            (a1, o1), (a2, o2) = pts[0], pts[-1]
            got = (db(o2) - db(o1)) / (db(a2) - db(a1))
            assert abs(got - want) < 0.01, (threshold, slope, pts, got, want)
    # Switched off, only the manual gain: 0.9 * 10^-((100 - gain) / 20).
    x, _ = steps((0.3, 0.2), (0.001, 0.2))
    for manual in (20, 70):
        y = agc(x, on=0, manual=manual)
        assert np.allclose(y, x * 0.9 * 10 ** (-(100 - manual) / 20), rtol=1e-5, atol=0), manual


def check_agc_step_up():
    # Look-ahead: a strong tone after a weak one leaves the delay line 15 ms
    # later, by when the gain has already come down: no overshoot.
    x, (_, up) = steps((0.001, 1.0), (0.8, 0.5))
    y = agc(x)
    mag = np.abs(y)
    strong = steady_out(0.8)
    weak = steady_out(0.001) / 0.001
    assert np.all(mag[up + DELAY:] < 0.8 * weak * 0.01), "the weak-level gain reached the strong tone"
    assert db(mag[up + DELAY:].max() / strong) < 0.5, db(mag[up + DELAY:].max() / strong)
    # The output lags by the delay line: the step shows exactly DELAY later.
    assert mag[up + DELAY - 1] < 0.01 and mag[up + DELAY] > 0.5 * strong


def deviation_db(mag, weak, at):
    """How many dB the weak tone's output lies below its settled level at
    the output samples `at` (the gain still set for the strong tone)."""
    return np.array([-db(np.mean(mag[i - 10:i + 10]) / weak) for i in at])


def check_agc_decay_and_hang():
    # After a step down the level tracker lets go of the strong level with
    # the decay time (200 ms) as time constant; with hang it holds the level
    # for the hang time (the decay time) and then falls with 50 ms.
    x, (_, down) = steps((0.8, 1.5), (0.001, 1.5))
    weak = steady_out(0.001)
    y = agc(x, hang=0)
    t = [down + ms(100), down + ms(400)]
    d = deviation_db(np.abs(y), weak, t)
    tau = 300 / np.log(d[0] / d[1])
    assert abs(tau - 200) < 4, (d, tau)

    y = agc(x, hang=1, chunk=333)
    mag = np.abs(y)
    held = deviation_db(mag, weak, [down + ms(50), down + ms(120), down + ms(200)])
    assert held.max() - held.min() < 0.2, held
    # The hang ends one hang time after the peak leaves the 18 ms window.
    end = down + WINDOW + ms(200)
    after = deviation_db(mag, weak, [end + ms(50), end + ms(150)])
    assert after[0] < 0.5 * held[0], (held, after)
    tau = 100 / np.log(after[0] / after[1])
    assert abs(tau - 50) < 2, (after, tau)


def check_agc_blocks():
    # The state runs on from call to call: any block size gives the same.
    x, _ = steps((0.2, 0.3), (0.004, 0.4), (0.6, 0.3))
    for hang in (0, 1):
        a = agc(x, hang=hang, chunk=len(x))
        for chunk in (1, 777, 4096):
            assert np.array_equal(agc(x, hang=hang, chunk=chunk), a), (hang, chunk)


def main():
    check_agc_gain_law()
    check_agc_step_up()
    check_agc_decay_and_hang()
    check_agc_blocks()


if __name__ == "__main__":
    main()
