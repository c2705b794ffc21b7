"""Power spectrum, autocorrelation and freqShift of IQData against numpy.

The samples (noise plus two tones) are made here, written into a script as
float32 literals, and the script's answers are compared with the same
computations done by numpy.
"""
import json
import tempfile

import numpy as np

import orvtest

RATE = 2_000_000
CENTER = 145_800_000
LENGTH = 3000
TONES = ((312_500, 1.0), (-500_000, 0.5))
SHIFT_HZ = 12_345.0


def make_samples():
    rng = np.random.default_rng(20261215)
    k = np.arange(LENGTH)
    x = 0.05 * (rng.standard_normal(LENGTH) + 1j * rng.standard_normal(LENGTH))
    for hz, amp in TONES:
        x = x + amp * np.exp(2j * np.pi * hz * k / RATE)
    return x.astype(np.complex64)


def script_text(x):
    inter = np.empty(2 * LENGTH, dtype=np.float32)
    inter[0::2] = x.real
    inter[1::2] = x.imag
    data = ",".join("%.9g" % v for v in inter)
    return """
var data = new Float32Array([%s]);
function make() {
    var iq = new IQData("ref");
    iq.setLength(%d);
    iq.setSamples(0, data);
    iq.setSampleRate(%d);
    iq.setCenterFrequency(%r);
    return iq;
}
function out(tag, v) { print(tag + "=" + JSON.stringify(v)); }
var iq = make();
out("ps256", iq.getPowerSpectrum(256));
out("ps255", iq.getPowerSpectrum(255));
out("ps333", iq.getPowerSpectrum(333));
out("ps6", iq.getPowerSpectrum(6));
out("ps_limited", iq.getPowerSpectrum(256, 1000));
out("ac64", iq.getAC(64));
out("ac7", iq.getAC(7));
var s = make();
out("shift_ret", s.freqShift(%r));
out("shift_center", s.getCenterFrequency());
var back = new Float32Array(2 * %d);
s.getSamples(0, back);
out("shifted", Array.prototype.slice.call(back));
""" % (data, LENGTH, RATE, CENTER / 1e6, SHIFT_HZ, LENGTH)


def blackman_nuttall(n):
    i = np.arange(n)
    d = n - 1
    return (0.3635819 - 0.4891775 * np.cos(2 * np.pi * i / d) + 0.1365995 * np.cos(4 * np.pi * i / d)
            - 0.0106411 * np.cos(6 * np.pi * i / d))


def reference_spectrum(x, n, limit=None):
    limit = len(x) if limit is None else limit
    w = blackman_nuttall(n)
    half = n // 2
    mags = []
    for start in range(0, limit, n):
        seg = np.zeros(n, dtype=np.complex128)
        piece = x[start:min(start + n, limit)]
        seg[:len(piece)] = piece
        m = np.abs(np.fft.fft(seg * w))
        mags.append(np.concatenate([m[half:], m[:half]]))
    mags = np.array(mags)
    avg = mags.mean(axis=0)
    return (20 * np.log10(avg / n + 1e-12), 20 * np.log10(mags.max(axis=0) / n),
            20 * np.log10(mags.min(axis=0) / n), len(mags))


def reference_ac(x, n):
    acc = np.zeros(n)
    segments = len(x) // n
    for s in range(segments):
        seg = np.zeros(2 * n, dtype=np.complex128)
        seg[:n] = x[s * n:(s + 1) * n]
        r = np.fft.ifft(np.abs(np.fft.fft(seg)) ** 2) * (2 * n)  # unnormalised inverse
        acc += np.abs(r[:n])
    return acc / acc[0], acc[0], segments


def close(name, got, want, tol):
    got = np.asarray(got, dtype=np.float64)
    want = np.asarray(want, dtype=np.float64)
    if got.shape != want.shape:
        raise AssertionError("%s: %s values, expected %s" % (name, got.shape, want.shape))
    err = np.max(np.abs(got - want)) if got.size else 0.0
    if err > tol:
        i = int(np.argmax(np.abs(got - want)))
        raise AssertionError("%s: off by %g at %d (got %r, numpy %r)" % (name, err, i, got[i], want[i]))


def check_spectrum(ps, x, n, limit=None):
    power, mx, mn, segments = reference_spectrum(x, n, limit)
    assert ps["fft_size"] == n and ps["sample_rate"] == RATE, ps["fft_size"]
    close("spectrum %d" % n, ps["spectrum"], power, 2e-3)
    close("max_hold %d" % n, ps["max_hold"], mx, 2e-3)
    close("min_hold %d" % n, ps["min_hold"], mn, 2e-2)
    unit = 1e6
    freqs = (CENTER - RATE / 2 + np.arange(n) * RATE / n) / unit
    close("frequencies %d" % n, ps["frequencies"], freqs, 2e-5)
    assert ps["frequencies_factor_to_Hz"] == unit
    assert ps["maxpos"] == int(np.argmax(power)), (ps["maxpos"], int(np.argmax(power)))
    close("average %d" % n, [ps["average"]], [power.mean()], 1e-3)
    return segments


def main():
    x = make_samples()
    with tempfile.TemporaryDirectory() as tmp:
        r = orvtest.run_files(tmp, {"reference.js": script_text(x)}, "reference.js", main="reference.js", deadline=120)
    if "unexpected end" in r.err:
        raise AssertionError("the script failed\n" + r.dump())
    res = {}
    for line in r.lines("boot:0"):
        if "=" in line:
            tag, _, value = line.partition("=")
            res[tag] = json.loads(value)

    x64 = x.astype(np.complex128)
    check_spectrum(res["ps256"], x64, 256)
    check_spectrum(res["ps255"], x64, 255)
    # Sizes whose upper half N - N/2 is odd: the second half of the bins
    # lands on outputs that are not 8-byte aligned.
    check_spectrum(res["ps333"], x64, 333)
    check_spectrum(res["ps6"], x64, 6)
    check_spectrum(res["ps_limited"], x64, 256, limit=1000)

    # The strongest peaks are the two tones, at their bins (relative to the centre).
    ps = res["ps256"]
    assert ps["has_peaks"], "no peaks"
    tops = [p["frequency"] * 1e6 for p in ps["peaks"][:2]]
    for (hz, _), got in zip(TONES, tops):
        assert abs(got - hz) <= RATE / 256, (tops, TONES)

    for n in (64, 7):
        ac = res["ac%d" % n]
        values, factor, segments = reference_ac(x64, n)
        assert ac["iterations"] == segments, (ac["iterations"], segments)
        assert ac["correlation_size"] == n
        close("ac %d" % n, ac["ac"], values, 2e-3)
        assert abs(ac["ac_factor"] - factor) <= 1e-4 * factor, (ac["ac_factor"], factor)
        assert abs(ac["time_res_usec"] - 1e6 / RATE) < 1e-12

    # freqShift: the rotation of every sample is that of an ideal mixer; the
    # renormalised oscillator settles at an amplitude of sqrt(0.95).
    assert abs(res["shift_ret"] - float(np.float32(SHIFT_HZ))) < 1e-9
    assert abs(res["shift_center"] - (CENTER + int(SHIFT_HZ)) / 1e6) < 1e-9
    sh = np.array(res["shifted"], dtype=np.float64)
    y = sh[0::2] + 1j * sh[1::2]
    phi = float(np.float32(SHIFT_HZ * 2 * np.pi / RATE))
    ideal = x64 * np.exp(1j * phi * np.arange(LENGTH))
    ratio = y / ideal
    close("shift phase", np.angle(ratio), np.zeros(LENGTH), 1e-3)
    close("shift start", np.abs(ratio[:3]), [1.0, 1.0, 0.95], 1e-5)
    close("shift settled", np.abs(ratio[100:]), np.full(LENGTH - 100, np.sqrt(0.95)), 1e-4)
    print("ok")


if __name__ == "__main__":
    main()
