#!/usr/bin/python3
"""The analog modems against numpy: NBFM demodulates a numpy FM signal into
its modulating tone and modulates a tone into the FM signal numpy computes;
AMPModem's AM, USB and LSB modulation have the spectrum numpy expects, and
the round trip gives the tone back at its frequency and level."""
import os
import sys
import wave

import numpy as np

import orvtest

RATE = 48000

TONE_JS = """
function tone(n, hz, amp, rate) {
    var fd = new FloatData("tone");
    fd.setLength(n);
    fd.setSampleRate(rate);
    var a = new Float32Array(n);
    for (var i = 0; i < n; i++) a[i] = amp * Math.sin(2 * Math.PI * hz * i / rate);
    fd.setSamples(0, a);
    return fd;
}
"""


def tone(n, hz, amp):
    return amp * np.sin(2 * np.pi * hz * np.arange(n) / RATE)


def read_wav(path):
    with wave.open(path) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, RATE)
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float64) / 32768.0


def read_cf32(path):
    iq = np.fromfile(path, dtype="<f4").astype(np.float64)
    return iq[0::2] + 1j * iq[1::2]


def tone_of(x):
    """Frequency (Hz, signed for complex input) of the strongest component,
    from a zero-padded FFT, and its amplitude by a least-squares fit."""
    n = len(x)
    pad = 16 * n
    spec = np.fft.fft(x * np.hanning(n), pad)
    freqs = np.fft.fftfreq(pad, 1.0 / RATE)
    if not np.iscomplexobj(x):
        spec[freqs < 0] = 0
    hz = freqs[int(np.argmax(np.abs(spec)))]
    t = np.arange(n) / RATE
    if np.iscomplexobj(x):
        basis = np.exp(2j * np.pi * hz * t)[:, None]
    else:
        basis = np.stack([np.sin(2 * np.pi * hz * t), np.cos(2 * np.pi * hz * t), np.ones(n)], axis=1)
    coef = np.linalg.lstsq(basis, x, rcond=None)[0]
    amp = abs(coef[0]) if np.iscomplexobj(x) else np.hypot(coef[0], coef[1])
    return hz, amp


def power_at(x, hz):
    n = len(x)
    spec = np.abs(np.fft.fft(x * np.hanning(n))) ** 2
    k = int(round(hz * n / RATE)) % n
    return np.sum(spec[k - 2:k + 3])


def case_nbfm_demodulates_numpy_fm(tmp):
    kf, n = 0.25, 9600
    m = tone(n, 1200, 0.5)
    phase = 2 * np.pi * kf * np.cumsum(m)
    s = 0.7 * np.exp(1j * phase)
    iq = np.empty(2 * n, dtype="<f4")
    iq[0::2], iq[1::2] = s.real, s.imag
    iq.tofile(os.path.join(tmp, "fm.cf32"))
    orvtest.run_files(tmp, {"boot.js": """
var iq = new IQData("fm");
print("loaded " + iq.loadFromFile("fm.cf32"));
iq.setSampleRate(48000);
var fm = new NBFM("fm");
print("configured " + fm.configure({modulation_index: 0.25}));
var audio = fm.demodulate(iq);
print("saved " + audio.saveToFile("audio.wav"));
"""}, "NBFM demodulation")
    y = read_wav(os.path.join(tmp, "audio.wav"))
    assert len(y) == n, len(y)
    hz, amp = tone_of(y[100:])
    assert abs(hz - 1200) < 1, hz
    assert abs(amp - 0.5) < 0.01, amp
    # Sample by sample: the phase step of the signal over 2 pi kf.
    assert np.max(np.abs(y[10:] - m[10:])) < 2e-3, np.max(np.abs(y[10:] - m[10:]))


def case_nbfm_modulates_like_numpy(tmp):
    kf, n = 0.2, 4800
    orvtest.run_files(tmp, {"boot.js": TONE_JS + """
var fm = new NBFM("fm");
fm.configure({modulation_index: 0.2});
var iq = fm.modulate(tone(4800, 700, 0.8, 48000));
print("rate " + iq.getSampleRate() + " saved " + iq.saveToFile("fm.cf32"));
"""}, "NBFM modulation")
    s = read_cf32(os.path.join(tmp, "fm.cf32"))
    assert len(s) == n, len(s)
    assert np.max(np.abs(np.abs(s) - 0.8)) < 1e-4, "magnitude is not 0.8"
    m = tone(n, 700, 0.8)
    # The phase step is 2 pi kf times the message (within the resolution of
    # the library's oscillator table).
    err = np.angle(s[1:] * np.conj(s[:-1])) / (2 * np.pi * kf) - m[1:]
    assert np.max(np.abs(err)) < 0.01 and np.mean(np.abs(err)) < 0.003, (np.max(np.abs(err)), np.mean(np.abs(err)))


def case_am_round_trip(tmp):
    n = 9600
    orvtest.run_files(tmp, {"boot.js": TONE_JS + """
var am = new AMPModem("am");
am.configure({type: "AM", modulation_index: 0.5});
var iq = am.modulate(tone(9600, 1000, 0.5, 48000));
print("saved " + iq.saveToFile("am.cf32"));
print("saved " + am.demodulate(iq).saveToFile("am.wav"));
"""}, "AM round trip")
    s = read_cf32(os.path.join(tmp, "am.cf32"))
    m = tone(n, 1000, 0.5)
    # Double sideband with the carrier: 1 + index * message, on the real axis.
    assert np.max(np.abs(s - (1 + 0.5 * m))) < 1e-5, np.max(np.abs(s - (1 + 0.5 * m)))
    y = read_wav(os.path.join(tmp, "am.wav"))
    hz, amp = tone_of(y[2400:])
    assert abs(hz - 1000) < 1, hz
    # The library's envelope detector comes within 6 % of the tone's level.
    assert abs(amp - 0.5) < 0.035, amp


def case_sidebands(tmp):
    n = 9600
    orvtest.run_files(tmp, {"boot.js": TONE_JS + """
var t = tone(9600, 1000, 0.5, 48000);
var am = new AMPModem("am");
am.configure({type: "USB", modulation_index: 0.5});
am.modulate(t).saveToFile("usb.cf32");
am.configure({type: "LSB", modulation_index: 0.5});
// A refused configure keeps the lower sideband.
try { am.configure({type: "USB", modulation_index: 2}); } catch (e) { print(e); }
var lsb = am.modulate(t);
lsb.saveToFile("lsb.cf32");
am.demodulate(lsb).saveToFile("lsb.wav");
"""}, "sidebands")
    for name, want, other in (("usb", 1000, -1000), ("lsb", -1000, 1000)):
        s = read_cf32(os.path.join(tmp, name + ".cf32"))[1200:]
        hz, _ = tone_of(s)
        assert abs(hz - want) < 1, (name, hz)
        assert power_at(s, want) > 1000 * power_at(s, other), (name, "opposite sideband not suppressed by 30 dB")
    y = read_wav(os.path.join(tmp, "lsb.wav"))
    hz, amp = tone_of(y[2400:])
    assert abs(hz - 1000) < 1 and amp > 0.05, (hz, amp)


def main():
    orvtest.run_cases([case_nbfm_demodulates_numpy_fm, case_nbfm_modulates_like_numpy, case_am_round_trip,
                       case_sidebands])
    return 0


if __name__ == "__main__":
    sys.exit(main())
