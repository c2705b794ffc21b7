#!/usr/bin/python3
"""The DDC against numpy: a tone from a numpy-made CF32 file comes out at
0 Hz at the output rate, at its level, with a neighbour rejected, the same
whether the block is written at once or in pieces of varied (odd) lengths;
the written block is not changed, so a second DDC on the same block finds
the neighbour. An FM signal through a DDC with an NBFM demodulator gives its
modulating tone."""
import os
import sys

import numpy as np

import orvtest

IN_RATE = 250000
OUT_RATE = 12500
# The down-converter's oscillator settles at a magnitude of sqrt(0.95).
GAIN = np.sqrt(0.95)


def write_cf32(path, s):
    iq = np.empty(2 * len(s), dtype="<f4")
    iq[0::2], iq[1::2] = s.real, s.imag
    iq.tofile(path)


def read_cf32(path):
    iq = np.fromfile(path, dtype="<f4").astype(np.float64)
    return iq[0::2] + 1j * iq[1::2]


COLLECT_JS = """
function collect(ddc, into) {
    for (;;) {
        var b = ddc.read();
        if (b.getLength() == 0) return;
        if (!into.rate) { into.rate = b.getSampleRate(); into.centre = b.getCenterFrequency(); }
        if (into.iq) into.iq.append(b); else into.iq = b;
    }
}
"""


def case_tone_level_rejection_and_continuity(tmp):
    n = 400000
    t = np.arange(n) / IN_RATE
    rng = np.random.default_rng(7)
    s = 0.5 * np.exp(2j * np.pi * 30000 * t) + 0.5 * np.exp(2j * np.pi * 45000 * t + 1j)
    s += 1e-4 * (rng.standard_normal(n) + 1j * rng.standard_normal(n))
    write_cf32(os.path.join(tmp, "in.cf32"), s)
    r = orvtest.run_files(tmp, {"boot.js": COLLECT_JS + """
var iq = new IQData("in");
iq.loadFromFile("in.cf32");
iq.setSampleRate(250000);
iq.setCenterFrequency(100);
var whole = new DDC("whole"), pieces = new DDC("pieces"), neighbour = new DDC("neighbour");
[whole, pieces, neighbour].forEach(function (d) { d.setOutBandwidth(12500); });
print("centre before a block " + whole.setCenter(30000) + " " + pieces.setCenter(30000));
neighbour.setCenter(45000);
var a = {}, b = {}, c = {};
print("whole " + whole.write(iq));
collect(whole, a);
var lengths = [1, 4095, 70001, 333, 65536, 2, 99999, 7];
var pos = 0, k = 0, ok = true;
while (pos < iq.getLength()) {
    var len = Math.min(lengths[k++ % lengths.length], iq.getLength() - pos);
    ok = pieces.write(iq.part(pos, len)) && ok;
    collect(pieces, b);
    pos += len;
}
print("pieces " + ok);
print("neighbour " + neighbour.write(iq));
collect(neighbour, c);
print("rates " + a.rate + " " + b.rate + " " + c.rate + " centres " + a.centre + " " + b.centre + " " + c.centre);
a.iq.saveToFile("whole.cf32");
b.iq.saveToFile("pieces.cf32");
c.iq.saveToFile("neighbour.cf32");
iq.saveToFile("after.cf32");
"""}, "DDC tone", deadline=120)
    out = r.task_output()
    assert "centre before a block false false" in out and "whole true" in out and "pieces true" in out, out
    # Centres in MHz: the input's centre plus the offset.
    assert "rates 12500 12500 12500 centres 100.03 100.03 100.045" in out, out
    after = read_cf32(os.path.join(tmp, "after.cf32"))
    assert np.array_equal(after.astype(np.complex64), s.astype(np.complex64)), "the written block was changed"

    whole = read_cf32(os.path.join(tmp, "whole.cf32"))
    pieces = read_cf32(os.path.join(tmp, "pieces.cf32"))
    neighbour = read_cf32(os.path.join(tmp, "neighbour.cf32"))
    m = min(len(whole), len(pieces))
    assert m > 0.9 * n * OUT_RATE / IN_RATE - 3000, (len(whole), len(pieces))
    d = np.abs(whole[:m] - pieces[:m])
    assert np.max(d) < 1e-5, ("pieces and one write differ", len(whole), len(pieces), np.argmax(d > 1e-5), np.max(d))
    for name, y in (("tone", whole), ("neighbour", neighbour)):
        y = y[600:]  # past the filter's and the resampler's start
        hz = np.angle(np.sum(y[1:] * np.conj(y[:-1]))) * OUT_RATE / (2 * np.pi)
        assert abs(hz) < 0.5, (name, hz)
        assert np.max(np.abs(np.abs(y) - 0.5 * GAIN)) < 0.005, (name, np.min(np.abs(y)), np.max(np.abs(y)))
        # The other tone (15 kHz away, folded to -/+2500 Hz): gone.
        spectrum = np.abs(np.fft.fft(y * np.hanning(len(y))))
        freqs = np.fft.fftfreq(len(y), 1.0 / OUT_RATE)
        far = spectrum[np.abs(freqs) > 1000].max()
        assert 20 * np.log10(far / spectrum.max()) < -60, (name, 20 * np.log10(far / spectrum.max()))
        # No step anywhere: neighbouring samples differ only by the residual noise.
        assert np.max(np.abs(np.diff(y))) < 0.005, (name, np.max(np.abs(np.diff(y))))


def case_nbfm_through_ddc(tmp):
    n = 500000
    t = np.arange(n) / IN_RATE
    deviation, audio = 2000.0, 500.0
    phase = 2 * np.pi * 20000 * t + 2 * np.pi * deviation * np.cumsum(np.sin(2 * np.pi * audio * t)) / IN_RATE
    write_cf32(os.path.join(tmp, "fm.cf32"), 0.3 * np.exp(1j * phase))
    orvtest.run_files(tmp, {"boot.js": COLLECT_JS + """
var iq = new IQData("fm");
iq.loadFromFile("fm.cf32");
iq.setSampleRate(250000);
var ddc = new DDC();
ddc.setOutBandwidth(12500);
ddc.setCenter(20000);
var fm = new NBFM("fm");
fm.configure({modulation_index: 0.32});
print("demodulator " + ddc.setDemodulator(fm));
fm = null;  // the DDC keeps its demodulator
Duktape.gc(); Duktape.gc();
var out = {};
for (var pos = 0; pos < iq.getLength(); pos += 50000) {
    ddc.write(iq.part(pos, 50000));
    collect(ddc, out);
}
out.iq.saveToFile("audio.cf32");
"""}, "NBFM through a DDC", deadline=120)
    y = read_cf32(os.path.join(tmp, "audio.cf32"))
    assert np.max(np.abs(y.real - y.imag)) == 0, "the demodulated value is not in both parts"
    y = y.real[1000:]
    # Phase step per output sample over 2 pi kf: deviation / rate / kf = 0.5.
    pad = 16 * len(y)
    spectrum = np.abs(np.fft.rfft(y * np.hanning(len(y)), pad))
    hz = np.argmax(spectrum) * OUT_RATE / pad
    assert abs(hz - audio) < 1, hz
    tt = np.arange(len(y)) / OUT_RATE
    basis = np.stack([np.sin(2 * np.pi * hz * tt), np.cos(2 * np.pi * hz * tt), np.ones(len(y))], axis=1)
    coef = np.linalg.lstsq(basis, y, rcond=None)[0]
    amp = np.hypot(coef[0], coef[1])
    assert abs(amp - deviation / OUT_RATE / 0.32) < 0.01, amp


def main():
    orvtest.run_cases([case_tone_level_rejection_and_continuity, case_nbfm_through_ddc])
    return 0


if __name__ == "__main__":
    sys.exit(main())
