#!/usr/bin/python3
"""AX.25 frames of the "AX25" class as real packet decoders receive them:
direwolf's atest and multimon-ng print the addresses and the information of
the AFSK audio (1200 and 300 Bd), of the FSK baseband moved to audio (300 and
1200 Bd) and of the G3RUH-scrambled 9600 Bd baseband after an FM
discriminator; a frame with a corrupted byte is dropped by both."""
import os
import re
import sys

import numpy as np

import modemtool as M
import orvtest

SRC, DST = "N0CALL-7", "APRS"
TEXT = "Test frame from orvantis 73"
AUDIO = 48000

SCRIPT = r"""
[[300, false], [1200, false], [9600, true]].forEach(function (m) {
    var ax = new AX25(m[0], m[1]);
    ax.setFrom("%(src)s"); ax.setTo("%(dst)s");
    ax.setData(bytes("%(text)s"));
    save("afsk" + m[0], ax.modulate());
    save("fsk" + m[0], ax.modulateFSK());
});
"""


def atest(path, baud):
    args = ["atest"] + (["-B", str(baud)] if baud != 1200 else []) + [path]
    return M.run_tool(args)


def multimon(path):
    return M.run_tool(["multimon-ng", "-q", "-a", "AFSK1200", "-t", "wav", path])


def decoded_atest(out):
    return re.search(r"N0CALL-7>APRS:%s" % re.escape(TEXT), out) is not None


def decoded_multimon(out):
    return "fm N0CALL-7 to APRS" in out and TEXT in out


def fsk_to_audio(x, rate, centre):
    t = np.arange(len(x)) / rate
    return np.real(x * np.exp(2j * np.pi * centre * t))


def discriminate_9600(x):
    """FM discriminator at 960 kHz, then 20:1 boxcar decimation to 48 kHz."""
    f = np.angle(x[1:] * np.conj(x[:-1]))
    n = len(f) // 20 * 20
    return f[:n].reshape(-1, 20).mean(axis=1)


def invert_tone(audio, start, count, spb, tones, rate):
    """Sends `count` bit periods from bit `start` on the other tone."""
    y = audio.copy()
    for b in range(start, start + count):
        seg = y[b * spb:(b + 1) * spb]
        t = np.arange(spb) / rate
        power = [abs(np.sum(seg * np.exp(-2j * np.pi * f * t))) for f in tones]
        other = tones[0] if power[1] > power[0] else tones[1]
        y[b * spb:(b + 1) * spb] = 0.75 * np.cos(2 * np.pi * other * t)
    return y


def main():
    checks = orvtest.Checks()
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        r = M.run_script(d, SCRIPT % {"src": SRC, "dst": DST, "text": TEXT}, "AX.25 frames")
        n = M.lengths(r)
        # Frame: 16 + 27 + 2 bytes; at least (25 + 45 + 10) * 8 bits.
        for baud, spb in ((300, 160), (1200, 40)):
            checks(n["afsk%d" % baud] >= 640 * spb, "AFSK %d length %s" % (baud, n["afsk%d" % baud]), r)
            checks(n["afsk%d" % baud + ""] < 640 * 1.2 * spb + 1, "AFSK %d length" % baud, r)

        wavs = {}
        for baud in (300, 1200):
            a = M.load_real(d, "afsk%d" % baud)
            wavs["afsk%d" % baud] = a
            p = os.path.join(d, "afsk%d.wav" % baud)
            M.write_wav(p, a, AUDIO)
            out = atest(p, baud)
            checks(decoded_atest(out), "atest decodes the %d Bd AFSK frame:\n%s" % (baud, out))
            x = M.load_cf32(d, "fsk%d" % baud)
            centre = {300: 1700.0, 1200: 1700.0}[baud]
            p = os.path.join(d, "fsk%d.wav" % baud)
            M.write_wav(p, fsk_to_audio(x, AUDIO, centre), AUDIO)
            out = atest(p, baud)
            checks(decoded_atest(out), "atest decodes the %d Bd FSK frame moved to audio:\n%s" % (baud, out))

        out = multimon(os.path.join(d, "afsk1200.wav"))
        checks(decoded_multimon(out), "multimon-ng decodes the 1200 Bd frame:\n%s" % out)

        x = M.load_cf32(d, "fsk9600")
        p = os.path.join(d, "fsk9600.wav")
        M.write_wav(p, discriminate_9600(x), AUDIO)
        out = atest(p, 9600)
        checks(decoded_atest(out), "atest -B 9600 decodes the G3RUH frame:\n%s" % out)

        # A byte of the information field sent on the other tones: the frame
        # check sequence no longer matches and both decoders drop the frame.
        a = wavs["afsk1200"]
        bad = invert_tone(a, 25 * 8 + 16 * 8 + 8 * 5, 8, 40, (1200.0, 2200.0), AUDIO)
        p = os.path.join(d, "bad1200.wav")
        M.write_wav(p, bad, AUDIO)
        out = atest(p, 1200)
        checks(not decoded_atest(out) and re.search(r"\b0 packets decoded", out), "atest drops the bad frame:\n" + out)
        out = multimon(p)
        checks(not decoded_multimon(out) and "N0CALL" not in out, "multimon-ng drops the bad frame:\n" + out)
        a = wavs["afsk300"]
        bad = invert_tone(a, 25 * 8 + 16 * 8 + 8 * 5, 8, 160, (1600.0, 1800.0), AUDIO)
        p = os.path.join(d, "bad300.wav")
        M.write_wav(p, bad, AUDIO)
        out = atest(p, 300)
        checks(not decoded_atest(out), "atest drops the bad 300 Bd frame:\n" + out)
    checks.done()
    print("AX.25 decoder checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
