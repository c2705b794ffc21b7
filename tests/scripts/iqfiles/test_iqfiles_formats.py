"""The format of an IQ file as its name's ending gives it, how float samples
become 16- and 8-bit values (raw and WAV each at its own full scale), and sample rates a WAV cannot carry; every file
read back by numpy, sox or python3's wave module."""
import os
import re
import subprocess
import wave

import numpy as np

import orvtest

# Samples of one IQData: a table of values that rounding and truncation (and
# the scales 32767 and 32768) tell apart, the clamps, NaN, then a sweep.
EDGES = [0.99999, -0.4, 0.5, -0.5, 1 / 3, -2 / 3, 0.49999, -0.49999, 1e-5, -1e-5, 63.5 / 127, -0.75,
         2.0, -2.0, 1.0, -1.0, float("nan"), 0.0]
SWEEP = np.sin(np.arange(2000) * 0.37) * 0.97


def iq_values():
    return np.concatenate([np.array(EDGES), SWEEP]).astype(np.float32)


SCRIPT = r"""
function iq(values, rate) {
    var d = new IQData("t");
    d.setLength(values.length / 2);
    d.setSamples(0, values);
    d.setSampleRate(rate);
    return d;
}
function show(tag, v) { print(tag + "=" + v); }
var raw = new Float32Array(load_values());
var a = iq(raw, 48000);

// The file's own name decides, by its ending, in any case.
show("dir", a.saveToFile("x.wav.d/cap.cf32"));
for (var k = 0; k < 5; k++) show("app" + k, a.appendToFile("rec.wavelet.cf32"));
show("upper", a.saveToFile("x.cs16.d/UP.WaV"));
show("plain", a.saveToFile("x.wav.d/plain"));
var l = new IQData("l");
show("load", l.loadFromFile("x.wav.d/cap.cf32") + "," + l.getLength());
var q = Queues.create("names");
show("qwrite", q.writeToFile("x.wav.d/q.cs16"));
q.enqueue(iq(raw, 48000));  // the queue takes the block
var end = new IQData("end");
end.setLength(0);
q.enqueue(end);
for (var i = 0; i < 3000 && q.isSendingToFile(); i++) sleep(10);
show("qsending", q.isSendingToFile());
var r = Queues.create("reads");
show("qread", r.ReadFromFile("rec.wavelet.cf32", {block_size: 4000}));
var got = 0;
for (var b = new IQData("b"); b.readFromQueue(r) && b.getLength() > 0;) got += b.getLength();
show("qgot", got);

// 16- and 8-bit values, raw and WAV
show("cs16", a.saveToFile("v.cs16"));
show("cs8", a.saveToFile("v.cs8"));
show("wav", a.saveToFile("v.wav"));
var f = new FloatData("f");
f.setLength(raw.length);
f.setSamples(0, raw);
f.setSampleRate(16000);
show("float", f.saveToFile("f.wav"));
// A CS16 file loaded and saved back is the same file.
var c = new IQData("c");
show("rtload", c.loadFromFile("rt.cs16"));
show("rtraw", c.saveToFile("back.cs16"));
c.setSampleRate(8000);
show("rtwav", c.saveToFile("back.wav"));

// Sample rates: the largest a WAV carries, and what it cannot carry
show("maxrate", iq(raw, 2147483647).saveToFile("max.wav"));
show("bigrate", iq(raw, 10e9).saveToFile("big.wav"));
show("zerorate", iq(raw, 0).saveToFile("zero.wav"));
var z = new FloatData("z");
z.setLength(4);
show("floatzero", z.saveToFile("fzero.wav"));
// A queue's writer takes the file name, then refuses the first block's rate
// before it makes the file; true once it has stopped.
function queueRate(name, file, rate) {
    var q = Queues.create(name);
    var ok = q.writeToFile(file);
    q.enqueue(iq(raw, rate));
    for (var i = 0; i < 3000 && q.isSendingToFile(); i++) sleep(10);
    return ok && !q.isSendingToFile();
}
show("qbigrate", queueRate("qbig", "qbig.wav", 10e9));
show("qzerorate", queueRate("qzero", "qzero.wav", 0));
"""


def rule(x, scale, lo, hi):
    """numpy's rint of x * scale in single precision, held within [lo, hi]; NaN as 0."""
    v = np.float32(x) * np.float32(scale)
    v = np.where(np.isnan(v), 0, v)
    return np.clip(np.rint(v), lo, hi).astype(np.int64)


def wav_pcm(path, channels, rate):
    if not os.path.exists(path):
        return None
    with wave.open(path) as w:
        assert w.getnchannels() == channels and w.getsampwidth() == 2 and w.getframerate() == rate, path
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.int64)


def sox_pcm(path):
    p = subprocess.run(["sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-L", "-"], stdout=subprocess.PIPE)
    if p.returncode != 0:
        return None
    out = p.stdout
    return np.frombuffer(out, "<i2").astype(np.int64)


def raw(path, dtype):
    return np.fromfile(path, dtype) if os.path.exists(path) else np.zeros(0, dtype)


def main():
    import tempfile
    with tempfile.TemporaryDirectory(prefix="orv-iqfmt-") as tmp:
        p = lambda n: os.path.join(tmp, n)
        for d in ("x.wav.d", "x.cs16.d"):
            os.mkdir(p(d))
        values = iq_values()
        rng = np.random.default_rng(44)
        rt = rng.integers(-32768, 32768, 2 * 65536).astype("<i2")
        rt.tofile(p("rt.cs16"))
        script = SCRIPT.replace("load_values()", "[" + ",".join("NaN" if np.isnan(x) else repr(float(x))
                                                                for x in values) + "]")
        r = orvtest.run_files(tmp, {"s.js": script}, "formats", main="s.js", deadline=120)
        v = dict(m.groups() for m in (re.match(r"^(\w+)=(.*)$", line) for line in r.lines("boot:0")) if m)
        failures = []

        def check(what, ok):
            if not ok:
                failures.append(what)

        # 1. names
        for k in ["dir", "app0", "app1", "app2", "app3", "app4", "upper", "qwrite", "cs16", "cs8", "wav", "float",
                  "rtload", "rtraw", "rtwav", "maxrate"]:
            check("%s answers true (%s)" % (k, v.get(k)), v.get(k) == "true")
        check("a name without a known ending is not written (%s)" % v.get("plain"),
              v.get("plain") == "false" and not os.path.exists(p("x.wav.d/plain")))
        check("x.wav.d/cap.cf32 is CF32, bit-exact",
              raw(p("x.wav.d/cap.cf32"), "<f4").tobytes() == values.tobytes())
        check("five appends to rec.wavelet.cf32 keep all their samples",
              raw(p("rec.wavelet.cf32"), "<f4").tobytes() == values.tobytes() * 5)
        check("UP.WaV is a WAV", subprocess.run(["soxi", "-t", p("x.cs16.d/UP.WaV")], stdout=subprocess.PIPE)
              .stdout.decode().strip() == "wav")
        check("x.wav.d/cap.cf32 loads as CF32 (%s)" % v.get("load"), v.get("load") == "true,%d" % (len(values) // 2))
        check("the queue writer stopped (%s)" % v.get("qsending"), v.get("qsending") == "false")
        check("the queue writes x.wav.d/q.cs16 as CS16", os.path.exists(p("x.wav.d/q.cs16")) and
              np.array_equal(raw(p("x.wav.d/q.cs16"), "<i2"), rule(values, 32767, -32768, 32767)))
        check("the queue reads rec.wavelet.cf32 as CF32 (%s, %s)" % (v.get("qread"), v.get("qgot")),
              v.get("qread") == "true" and v.get("qgot") == str(5 * len(values) // 2))

        # 2. rounding: raw files at their full scale (32767, 127); WAV (two channels, and one for
        # FloatData) at the scale WAV readers read it with (32768)
        want16 = rule(values, 32767, -32768, 32767)
        wav16 = rule(values, 32768, -32768, 32767)
        check("CS16 values", np.array_equal(raw(p("v.cs16"), "<i2"), want16))
        check("CS8 values", np.array_equal(raw(p("v.cs8"), "i1"), rule(values, 127, -128, 127)))
        check("WAV values (wave)", np.array_equal(wav_pcm(p("v.wav"), 2, 48000), wav16))
        check("WAV values (sox)", np.array_equal(sox_pcm(p("v.wav")), wav16))
        check("FloatData WAV values", np.array_equal(wav_pcm(p("f.wav"), 1, 16000), wav16))
        check("a CS16 file saved back is unchanged", raw(p("back.cs16"), "<i2").tobytes() == rt.tobytes())
        check("a CS16 file saved as WAV: each value x / 32767 at the WAV's scale",
              np.array_equal(wav_pcm(p("back.wav"), 2, 8000), rule(rt * np.float32(1 / 32767), 32768, -32768, 32767)))

        # 3. rates: the largest is written; what a WAV cannot carry makes no file (IQData, FloatData, a queue)
        check("rate 2147483647 is written", os.path.exists(p("max.wav")) and
              wave.open(p("max.wav")).getframerate() == 2147483647)
        for k, name, rate, answer in [("bigrate", "big.wav", "10000000000", "false"),
                                      ("zerorate", "zero.wav", "0", "false"),
                                      ("floatzero", "fzero.wav", "0", "false"),
                                      ("qbigrate", "qbig.wav", "10000000000", "true"),
                                      ("qzerorate", "qzero.wav", "0", "true")]:
            check("%s answers %s (%s)" % (k, answer, v.get(k)), v.get(k) == answer)
            check("%s leaves no file" % name, not os.path.exists(p(name)))
            check("%s is refused with its reason" % name,
                  "(%s) sample rate %s Hz refused: a WAV file carries 1 to 2147483647 Hz." % (p(name), rate) in r.err
                  or "(%s) sample rate %s Hz refused: a WAV file carries 1 to 2147483647 Hz." % (name, rate) in r.err)
        assert not failures, "\n".join(failures) + "\n" + r.dump()


if __name__ == "__main__":
    main()
