#!/usr/bin/python3
"""The "DSP" module as a script sees it, against numpy: a script loads
samples made here, calls each function and saves what it answers; the
samples are compared with an independent computation of what the function
computes (float32 models where the result rests on single-precision steps
or on the renormalised oscillator), and the size, rate, centre and timestamp
of every answer with what the function promises."""
import json
import os
import sys
import tempfile
import time

import numpy as np

import dspreftool as T
import orvtest
from test_decimatingfilter_scipy import reference as filter_reference
from test_fractresampler_numpy import kernel_table, model as resampler_model
from test_polyphasefilterbank_scipy import bands_direct, prototype

f32 = np.float32
FS = 48000.0
CENTRE = 7_100_000
N = 40000
TONES = ((1000.0, 1.0), (7000.0, 0.5), (-14000.0, 0.5))
OFFSETS = (1000.0, -3300.0, 250.0, 9000.0)
OFFSET_LEN = 9600
MF_LEN = 1000
# The magnitude of the renormalised oscillator once settled: |z|^2 = 0.95.
SETTLED = np.sqrt(0.95)

SCRIPT = r"""
function load(name) {
    var iq = new IQData(name);
    if (!iq.loadFromFile(name + ".cf32")) print("LOAD FAILED " + name);
    iq.setSampleRate(48000);
    return iq;
}
function save(name, v) {
    if (v === undefined) { print("META " + name + " undefined"); return; }
    if (v instanceof FloatData) {
        var n = v.getLength(), f = new Float32Array(n), b = new Float32Array(2 * n);
        if (n) v.getSamples(0, f);
        for (var i = 0; i < n; i++) b[2 * i] = f[i];
        var iq = new IQData();
        iq.setLength(n);
        if (n) { iq.setSamples(0, b); iq.saveToFile(name + ".cf32"); }
        print("META " + name + " " + JSON.stringify([n, v.getSampleRate()]));
        return;
    }
    if (v.getLength()) v.saveToFile(name + ".cf32");
    print("META " + name + " " + JSON.stringify([v.getLength(), v.getSampleRate(), v.getCenterFrequency(),
                                                 v.getTimestamp(), v.getChannelCount()]));
}
var x = load("x");
x.setCenterFrequency(7.1);
save("input", x);
save("tone", DSP.tone(1234.5, 5000, 48000, 0.7, 0.25));
save("shift_m1000", DSP.shift(x, -1000));
save("shift_7321", DSP.shift(x, 7321.25));
save("square", DSP.square(x));
save("quadric", DSP.quadric(x));
save("filter_6000_1_0", DSP.filter(x, 6000));
save("filter_6000_3_7000", DSP.filter(x, 6000, 3, 7000));
save("filter_2000_1_-14000", DSP.filter(x, 2000, 1, -14000));
save("resample_0.5", DSP.resample(x, 0.5));
save("resample_0.75", DSP.resample(x, 0.75));
save("resample_3", DSP.resample(x, 3));
[["8", DSP.decompose(x, 8)], ["8s", DSP.decompose(x, 8, -15000)], ["5", DSP.decompose(x, 5)]].forEach(
    function (d) {
        print("BANDS " + d[0] + " " + d[1].length);
        d[1].forEach(function (band, j) { save("decompose_" + d[0] + "_" + j, band); });
    });
var fm = load("fm");
save("fmdemod_fm", DSP.fmdemod(fm));
save("fmdemod_x", DSP.fmdemod(x));
save("fmdemod_tone", DSP.fmdemod(DSP.tone(5000, 4800, 48000)));
save("rms_1000", DSP.rmsprofile(x, 1000));
save("rms_3000", DSP.rmsprofile(x, 3000));
var sig = load("mf_sig"), sig2 = load("mf_sig2"), ref = load("mf_ref");
print("MF plain " + JSON.stringify(DSP.matchedfilter(sig, ref)));
print("MF shifted " + JSON.stringify(DSP.matchedfilter(sig2, ref)));
print("MF search " + JSON.stringify(DSP.matchedfilter(sig2, ref, 100)));
var tones = load("offsets");
var found = [];
for (var k = 0; k < %d; k++) found.push(DSP.offset(tones.part(k * %d, %d)));
print("OFFSETS " + JSON.stringify(found));
""" % (len(OFFSETS), OFFSET_LEN, OFFSET_LEN)


def close(name, got, want, tol):
    assert got.shape == want.shape, (name, got.shape, want.shape)
    err = np.max(np.abs(got - want)) if len(want) else 0.0
    assert err < tol, (name, err)


def relative(name, got, want, tol):
    assert got.shape == want.shape, (name, got.shape, want.shape)
    err = np.max(np.abs(got - want)) / np.sqrt(np.mean(np.abs(want) ** 2))
    assert err < tol, (name, err)


def level(y, hz, rate):
    """Amplitude of the component at hz in y (a DFT projection)."""
    n = np.arange(len(y))
    return abs(np.mean(y.astype(np.complex128) * np.exp(-2j * np.pi * hz * n / rate)))


def make_inputs(d, rng):
    x = T.tones(N, [hz / FS for hz, _ in TONES], [a for _, a in TONES])
    x = (x + 0.01 * (rng.standard_normal(N) + 1j * rng.standard_normal(N))).astype(np.complex64)
    x.tofile(os.path.join(d, "x.cf32"))
    k = np.arange(20000)
    fm = np.exp(2j * np.pi * np.cumsum(0.3 * np.sin(k * 0.001))).astype(np.complex64)
    fm.tofile(os.path.join(d, "fm.cf32"))
    ref = np.exp(2j * np.pi * rng.random(MF_LEN)).astype(np.complex64)
    ref.tofile(os.path.join(d, "mf_ref.cf32"))
    sig = 0.05 * (rng.standard_normal(6000) + 1j * rng.standard_normal(6000))
    sig[700:700 + MF_LEN] += ref
    sig[3900:3900 + MF_LEN] += ref
    sig = sig.astype(np.complex64)
    sig.tofile(os.path.join(d, "mf_sig.cf32"))
    # The reference 3 FFT bins (3 * 48000 / 2000 = 72 Hz) up, at sample 1500.
    sig2 = 0.05 * (rng.standard_normal(6000) + 1j * rng.standard_normal(6000))
    sig2[1500:1500 + MF_LEN] += ref * np.exp(2j * np.pi * 72.0 * np.arange(MF_LEN) / FS)
    sig2 = sig2.astype(np.complex64)
    sig2.tofile(os.path.join(d, "mf_sig2.cf32"))
    offs = np.concatenate([T.tones(OFFSET_LEN, [hz / FS]) + 0.05 * (rng.standard_normal(OFFSET_LEN) + 1j *
                                                                     rng.standard_normal(OFFSET_LEN))
                           for hz in OFFSETS]).astype(np.complex64)
    offs.tofile(os.path.join(d, "offsets.cf32"))
    return x, fm, ref, sig, sig2


def detections(sig, ref, threshold=-2.0):
    """Start positions where the correlation reaches the threshold, numpy's way."""
    c = np.correlate(sig.astype(np.complex128), ref.astype(np.complex128), mode="valid")
    lv = 20 * np.log10(np.abs(c) / np.sum(np.abs(ref.astype(np.complex128)) ** 2))
    return [int(i) for i in np.nonzero(lv >= threshold)[0]]


def main():
    rng = np.random.default_rng(1302)
    with tempfile.TemporaryDirectory() as d:
        x, fm, ref, sig, sig2 = make_inputs(d, rng)
        with open(os.path.join(d, "dsp.js"), "w") as f:
            f.write(SCRIPT)
        before = time.time() * 1000
        r = orvtest.run(["-f", "dsp.js"], cwd=d, timeout=300)
        after = time.time() * 1000
        assert r.status == 0, (r.status, r.err)
        out = r.task_output()
        assert "LOAD FAILED" not in out, out
        meta, lines = {}, {}
        for line in out.split("\n"):
            text = line.split("> ", 1)[1] if "> " in line else line
            words = text.split(" ", 2)
            if words[0] == "META":
                meta[words[1]] = json.loads(words[2]) if words[2] != "undefined" else None
            elif words[0] in ("MF", "BANDS", "OFFSETS"):
                lines[" ".join(words[:2]) if words[0] != "OFFSETS" else "OFFSETS"] = text

        def samples(name):
            path = os.path.join(d, name + ".cf32")
            return np.fromfile(path, dtype=np.complex64) if os.path.exists(path) else np.zeros(0, np.complex64)

        def real(name):
            return samples(name).real

        n_in, rate_in, centre_in, ts, channels = meta["input"]
        assert (n_in, rate_in, channels) == (N, FS, 1) and abs(centre_in * 1e6 - CENTRE) < 1e-3, meta["input"]

        def check_meta(name, length, rate, centre_hz, timestamp):
            m = meta[name]
            assert m[:2] == [length, rate] and abs(m[2] * 1e6 - centre_hz) < 1e-3 and m[3] == timestamp \
                and m[4] == 1, (name, m, length, rate, centre_hz, timestamp)

        # Tone: amplitude (cos t, sin t), t = n step + phase in float32; centre
        # 0; stamped when it was made.
        y = samples("tone")
        t = np.arange(5000).astype(f32) * f32(1234.5 * 2 * np.pi / FS) + f32(0.25)
        close("tone", y, f32(0.7) * (np.cos(t) + 1j * np.sin(t)), 1e-6)
        tm = meta["tone"]
        assert tm[:3] == [5000, FS, 0] and before - 1000 <= tm[3] <= after + 1000, (tm, before, after)

        # Shift: the oscillator's float32 model; centre, rate and timestamp kept.
        for name, hz in (("shift_m1000", -1000.0), ("shift_7321", 7321.25)):
            close(name, samples(name), T.mix_double_sum(x, float(f32(hz)) * 2 * np.pi / FS), 1e-5)
            check_meta(name, N, FS, CENTRE, ts)
        # The 1 kHz tone is now at 0 Hz, scaled by the magnitude at which the
        # renormalised oscillator settles.
        assert abs(level(samples("shift_m1000"), 0.0, FS) - SETTLED) < 0.005

        # Squares and fourth powers; the square's timestamp is 0.
        xd = x.astype(np.complex128)
        close("square", samples("square") / (1 + np.abs(xd) ** 2), xd ** 2 / (1 + np.abs(xd) ** 2), 1e-6)
        close("quadric", samples("quadric") / (1 + np.abs(xd) ** 4), xd ** 4 / (1 + np.abs(xd) ** 4), 1e-5)
        check_meta("square", N, FS, CENTRE, 0)
        check_meta("quadric", N, FS, CENTRE, ts)

        # Filter: the Kaiser low-pass by scipy lfilter, the block's end included; rate fs / D; the centre
        # moves by the shift (in float32); the tone at +shift ends at 0 Hz with
        # its amplitude, the others outside the pass band are gone.
        for bw, D, shift in ((6000, 1, 0), (6000, 3, 7000), (2000, 1, -14000)):
            name = "filter_%d_%d_%d" % (bw, D, shift)
            want = filter_reference(x, bw, FS, D, shift)
            y = samples(name)
            relative(name, y, want, 2e-5)
            centre = int(f32(f32(CENTRE) + f32(shift)))
            check_meta(name, len(want), FS // D, centre, ts)
            amp = dict(TONES)[1000.0 if shift == 0 else float(shift)] * (SETTLED if shift else 1.0)
            assert abs(level(y, 0.0 if shift else 1000.0, FS / D) - amp) < 0.01 * amp, name
        y = samples("filter_6000_3_7000")
        assert level(y, 1000.0 - 7000.0, FS / 3) < 0.01 * 1.0  # 6 kHz off: stop band

        # Resample: the fractional resampler's float32 model over chunks of
        # 10,000 inputs at 1/r inputs per output; rate (float) fs * r.
        tab = kernel_table()
        for r_ in (0.5, 0.75, 3.0):
            name = "resample_%g" % r_
            want = resampler_model(x, float(f32(1) / f32(r_)), 10000, tab)
            relative(name, samples(name), want, 2e-5)
            check_meta(name, len(want), int(f32(FS) * f32(r_)), CENTRE, ts)
        assert abs(len(samples("resample_0.5")) - N / 2) <= 1

        # Decompose: every band against a direct band-pass convolution sampled
        # every K inputs (the bank's prototype), band j centred on
        # centre + (j - K // 2) fs / K at fs / K; with a shift the input is
        # first mixed by the oscillator's float32 model.
        for tag, K, shift in (("8", 8, None), ("8s", 8, -15000.0), ("5", 5, None)):
            assert lines["BANDS " + tag] == "BANDS %s %d" % (tag, K), lines
            P = N // K
            Tn = 8 if 8 * K > 2047 else next(t for t in range(10, 4096, 2) if t * K >= 2048)
            xin = x[:K * P]
            if shift is not None:
                xin = T.mix_double_sum(xin, float(f32(shift)) * 2 * np.pi / FS)
            ref_bands = bands_direct(xin, prototype(K, Tn), K)
            for j in range(K):
                name = "decompose_%s_%d" % (tag, j)
                relative(name, samples(name), ref_bands[:, j], 1e-4)
                centre = CENTRE + (j - K // 2) * FS / K
                check_meta(name, P, int(FS / K), centre, ts)
        # Each tone lands in the band that holds it; the bands without a tone
        # are at least 40 dB down.
        power = [np.mean(np.abs(samples("decompose_8_%d" % j)[300:]) ** 2) for j in range(8)]
        assert int(np.argmax(power)) == 4, power
        for j in range(8):
            db = 10 * np.log10(power[j] / power[4])
            if j in (5, 2):
                assert abs(db - 20 * np.log10(0.5)) < 0.5, (j, db)
            elif j != 4:
                assert db < -40, (j, db)

        # FM: the negated phase step in cycles per sample, wrapped to
        # (-0.5, 0.5]; no sample rate. A steady tone gives a steady value.
        for name, s in (("fmdemod_fm", fm), ("fmdemod_x", x)):
            y = real(name)
            phi = np.arctan2(s.imag, s.real).astype(np.float64)
            v = (np.concatenate([[0.0], phi[:-1]]) - phi) / (2 * np.pi)
            v = np.where(v > 0.5, v - 1, np.where(v <= -0.5, v + 1, v))
            assert len(y) == len(s) and meta[name] == [len(s), 0], (name, meta[name])
            assert np.max(np.abs((y - v + 0.5) % 1.0 - 0.5)) < 1e-6, name
        assert np.max(np.abs(real("fmdemod_fm")[1:] + 0.3 * np.sin(np.arange(1, 20000) * 0.001))) < 1e-5
        # (The tone's phase n step + phase is rounded to float32, which puts
        # some 1e-4 of jitter on the steps, far from a jump of a whole turn.)
        y = real("fmdemod_tone")
        assert len(y) == 4800 and np.max(np.abs(y[1:] + 5000 / FS)) < 1e-3, (y.min(), y.max())

        # RMS profile: 20 log10(2 sqrt 2 rms) per window of W (the last one
        # shorter, or empty and 0), L / W + 1 entries at fs / W.
        for W in (1000, 3000):
            name = "rms_%d" % W
            y = real(name)
            assert meta[name] == [N // W + 1, FS // W] and len(y) == N // W + 1, (name, meta[name])
            for i in range(len(y)):
                win = xd[i * W:(i + 1) * W]
                want = 20 * np.log10(2 * np.sqrt(2) * np.sqrt(np.mean(np.abs(win) ** 2))) if len(win) else 0.0
                assert abs(y[i] - want) < 1e-4, (name, i, y[i], want)

        # Matched filter: the start positions where numpy's correlation reaches
        # -2 dB; a copy 3 bins off is found only by the frequency search.
        want = detections(sig, ref)
        assert want == [700, 3900], want
        assert lines["MF plain"] == 'MF plain {"detection_count":2,"detections":[700,3900]}', lines["MF plain"]
        assert detections(sig2, ref) == []
        assert lines["MF shifted"] == 'MF shifted {"detection_count":0,"detections":[]}', lines["MF shifted"]
        assert lines["MF search"] == 'MF search {"detection_count":1,"detections":[1500]}', lines["MF search"]
        printed = [l for l in r.out.split("\n") if l.startswith("Matched filter gve")]
        assert printed == ["Matched filter gve %d detection(s)." % c for c in (2, 0, 1)], printed

        # Offset: each tone's frequency within a few Hz.
        found = json.loads(lines["OFFSETS"].split(" ", 1)[1])
        for hz, got in zip(OFFSETS, found):
            assert abs(got - hz) < 5, (hz, got)
    print("DSP module checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
