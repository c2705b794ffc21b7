"""IQData.saveToFile/appendToFile and FloatData.saveToFile, read back by numpy,
sox/soxi and python3's wave module."""
import os
import re
import subprocess
import tempfile
import wave

import numpy as np

import orvtest

SCRIPT = r"""
function iq(values, rate) {
    var d = new IQData("t");
    d.setLength(values.length / 2);
    d.setSamples(0, new Float32Array(values));
    d.setSampleRate(rate);
    return d;
}
function show(tag, v) { print(tag + "=" + v); }
var a = iq([0.5, -0.5, 1.0, 0.0], 8000);
show("cs16", a.saveToFile("a.cs16"));
show("cs8", iq([0.5, -1.0], 8000).saveToFile("a.cs8"));
show("sat16", iq([2.0, -3.0, 1.5, -1.0], 8000).saveToFile("sat.cs16"));
show("sat8", iq([2.0, -3.0], 8000).saveToFile("sat.cs8"));
var f = iq([0.125, -0.25, 3.5, -7.0, 1e-3, 2e6], 250000);
show("cf32", f.saveToFile("a.cf32"));
show("iq32", f.saveToFile("a.IQ32"));
// a longer file is replaced, then appended to
show("long", iq([1, 1, 1, 1, 1, 1, 1, 1, 1, 1], 1000).saveToFile("r.fc32"));
show("short", a.saveToFile("r.fc32"));
show("app", a.appendToFile("r.fc32"));
show("app2", a.saveToFile("r.fc32", 1));
show("chan2", a.appendToFile("r.fc32", 2));
show("txt", a.saveToFile("a.txt"));
show("wav", iq([0.5, -0.5, 0.25, 2.0, -0.75, 0.0], 8000).saveToFile("a.WAV", 1));
show("nodir", a.saveToFile("no/such/dir/a.cs16"));
show("nodirwav", a.saveToFile("no/such/dir/a.wav"));
show("noblock", new IQData().saveToFile("e.cs16"));
show("noarg", typeof a.saveToFile());
show("empty", typeof a.saveToFile(""));
var r = new FloatData("r");
r.setLength(4);
r.setSamples(0, new Float32Array([0.5, -0.5, 0.25, 1.5]));
r.setSampleRate(16000);
show("float", r.saveToFile("real.cs16"));
show("floatbad", r.saveToFile("no/such/dir/real.wav"));
show("floatnoblock", new FloatData("n").saveToFile("n.wav"));
"""


def run_script(tmp, script, umask=None):
    old = os.umask(umask) if umask is not None else None
    try:
        r = orvtest.run_files(tmp, {"s.js": script}, "saves", main="s.js")
    finally:
        if old is not None:
            os.umask(old)
    vals = {}
    for line in r.lines("boot:0"):
        m = re.match(r"^(\w+)=(.*)$", line)
        if m:
            vals[m.group(1)] = m.group(2).upper() if m.group(2) in ("true", "false") else m.group(2)
    return r, vals


def run_limited(tmp, script, limit):
    """Runs the script with the file size limited to `limit` bytes."""
    import resource
    import signal
    with open(os.path.join(tmp, "l.js"), "w") as f:
        f.write(script)

    def limit_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    p = subprocess.run([orvtest.binary(), "-f", "l.js"], cwd=tmp, env=orvtest.environment(), preexec_fn=limit_size,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.stdout.decode()


LIMITED = r"""
var d = new IQData("big");
d.setLength(2000);
d.setSampleRate(1000);
print("big=" + d.saveToFile("big.cf32") + " small=" + d.part(0, 100).saveToFile("small.cf32") +
      " wav=" + d.saveToFile("big.wav"));
"""


def soxi(path, flag):
    return subprocess.run(["soxi", flag, path], stdout=subprocess.PIPE, check=True).stdout.decode().strip()


def main():
    with tempfile.TemporaryDirectory(prefix="orv-iqsave-") as tmp:
        r, v = run_script(tmp, SCRIPT, umask=0o002)
        p = lambda n: os.path.join(tmp, n)
        expect_true = ["cs16", "cs8", "sat16", "sat8", "cf32", "iq32", "long", "short", "app", "app2", "chan2",
                       "wav", "float"]
        for k in expect_true:
            assert v.get(k) == "TRUE", (k, v)
        # Failures to create or write answer false.
        for k in ["txt", "nodir", "nodirwav", "noblock", "floatbad", "floatnoblock"]:
            assert v.get(k) == "FALSE", (k, v)
        assert v["noarg"] == "undefined" and v["empty"] == "undefined", v

        assert np.fromfile(p("a.cs16"), "<i2").tolist() == [16384, -16384, 32767, 0]
        assert np.fromfile(p("a.cs8"), "i1").tolist() == [64, -127]
        assert np.fromfile(p("sat.cs16"), "<i2").tolist() == [32767, -32768, 32767, -32767]
        assert np.fromfile(p("sat.cs8"), "i1").tolist() == [127, -128]
        want = np.array([0.125, -0.25, 3.5, -7.0, 1e-3, 2e6], np.float32)
        assert np.array_equal(np.fromfile(p("a.cf32"), "<f4"), want)
        assert np.array_equal(np.fromfile(p("a.IQ32"), "<f4"), want)
        # replaced by 2 samples, appended twice (appendToFile, saveToFile with 1); channel 2 writes nothing
        got = np.fromfile(p("r.fc32"), "<f4")
        assert got.tolist() == [0.5, -0.5, 1.0, 0.0] * 3, got
        assert not os.path.exists(p("a.txt"))
        assert not os.path.exists(p("e.cs16"))
        # mode 0666 less the umask (002)
        assert os.stat(p("a.cs16")).st_mode & 0o777 == 0o664, oct(os.stat(p("a.cs16")).st_mode)
        assert os.stat(p("a.WAV")).st_mode & 0o777 == 0o664

        # A write that the file system cuts short answers false.
        out = run_limited(tmp, LIMITED, 4096)
        assert "big=false small=true wav=false" in out, out
        assert os.path.getsize(p("small.cf32")) == 800

        # WAV: the append message, two channels of 16-bit PCM at the block's rate, clipped
        assert "Append mode not supported in .WAV files. File [a.WAV] truncated" in r.err, r.err
        assert soxi(p("a.WAV"), "-c") == "2"
        assert soxi(p("a.WAV"), "-b") == "16"
        assert soxi(p("a.WAV"), "-r") == "8000"
        assert soxi(p("a.WAV"), "-s") == "3"
        with wave.open(p("a.WAV")) as w:
            assert w.getnchannels() == 2 and w.getsampwidth() == 2 and w.getframerate() == 8000
            pcm = np.frombuffer(w.readframes(3), "<i2").tolist()
        assert pcm[0] == 16384 and pcm[1] == -16384 and pcm[3] == 32767 and pcm[4] == -24576, pcm
        assert "virtual void WaveIQWriter::append(CpxBlock*, int)(a.WAV) file created." in r.out

        # FloatData writes a one-channel WAV whatever the name says
        assert soxi(p("real.cs16"), "-t") == "wav"
        assert soxi(p("real.cs16"), "-c") == "1"
        assert soxi(p("real.cs16"), "-r") == "16000"
        with wave.open(p("real.cs16")) as w:
            assert w.getnchannels() == 1
            pcm = np.frombuffer(w.readframes(4), "<i2").tolist()
        assert pcm[:3] == [16384, -16384, 8192] and pcm[3] == 32767, pcm
        assert "void WaveIQWriter::appendFloat(FloatBlock*)(real.cs16) file created." in r.out
        # sox reads the values back as well
        out = subprocess.run(["sox", p("real.cs16"), "-t", "dat", "-"], stdout=subprocess.PIPE, check=True)
        vals = [float(l.split()[1]) for l in out.stdout.decode().split("\n") if l and not l.startswith(";")]
        assert abs(vals[0] - 0.5) < 1e-3 and abs(vals[1] + 0.5) < 1e-3, vals
    print("ok")


if __name__ == "__main__":
    main()
