"""What the modem tests share: running a script in a folder, WAV files for
the decoders, running the decoders with a deadline, and the 8N1 bit framing."""
import os
import subprocess
import wave

import numpy as np

import orvtest

# A script prelude: save(name, v) writes an IQData as name.cf32 (raw complex
# float32) or a FloatData as name.f32 (raw float32) and prints its length.
PRELUDE = r"""
function save(name, v) {
    if (v instanceof FloatData) {
        var n = v.getLength(), f = new Float32Array(n);
        if (n) v.getSamples(0, f);
        var iq = new IQData(); iq.setLength(n);
        var b = new Float32Array(2 * n);
        for (var i = 0; i < n; i++) b[2 * i] = f[i];
        if (n) { iq.setSamples(0, b); iq.saveToFile(name + ".f32.cf32"); }
        print("LEN " + name + " " + n + " " + v.getSampleRate());
        return;
    }
    if (v.getLength()) v.saveToFile(name + ".cf32");
    print("LEN " + name + " " + v.getLength());
}
function bytes(text) {
    var b = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) b[i] = text.charCodeAt(i);
    return b;
}
"""


def run_script(d, body, what, deadline=120):
    """Runs PRELUDE + body as boot.js in d; answers the Result."""
    return orvtest.run_files(d, {"boot.js": PRELUDE + body}, what, deadline=deadline)


def lengths(res):
    out = {}
    for line in res.lines():
        if line.startswith("LEN "):
            parts = line.split()
            out[parts[1]] = float(parts[2])
    return out


def load_cf32(d, name):
    return np.fromfile(os.path.join(d, name + ".cf32"), dtype=np.complex64)


def load_real(d, name):
    return np.fromfile(os.path.join(d, name + ".f32.cf32"), dtype=np.complex64).real.astype(np.float64)


def write_wav(path, x, rate):
    """Real samples (peak scaled to 0.8 of full scale) as 16-bit mono WAV."""
    x = np.asarray(x, dtype=np.float64)
    peak = np.max(np.abs(x)) or 1.0
    pcm = np.round(x / peak * 0.8 * 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(int(rate))
        w.writeframes(pcm.tobytes())


def run_tool(args, deadline=60):
    """Runs a decoder; answers its standard output and error as one text."""
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                       timeout=deadline)
    return p.stdout.decode("utf-8", "replace")


def minimodem(path, mark, space, baud):
    """What minimodem reads of the WAV file at `baud`, its 1 bits on the tone
    `mark` Hz, its 0 bits on `space` Hz."""
    return run_tool(["minimodem", "--rx", "-q", "-f", path, "--mark", str(mark), "--space", str(space), str(baud)])


def minimodem_fsk(path, x, rate, baud, shift, centre):
    """What minimodem reads of complex baseband FSK `x` (its tones `shift` Hz
    apart, the 1 bits on the upper one) moved to `centre` Hz of audio and
    written to the WAV file `path`."""
    audio = np.real(x * np.exp(2j * np.pi * centre * np.arange(len(x)) / rate))
    write_wav(path, audio, rate)
    return minimodem(path, centre + shift / 2, centre - shift / 2, baud)


def bits_8n1(text, lead=120, tail=60):
    """Idle mark (1 bits), each character as a 0 start bit, 8 data bits from
    the least significant, a 1 stop bit; idle mark after."""
    bits = [1] * lead
    for ch in text.encode():
        bits += [0] + [(ch >> j) & 1 for j in range(8)] + [1]
    return bits + [1] * tail
