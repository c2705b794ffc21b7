"""IQData.loadFromFile of files made by sox (WAV) and numpy (raw and block
files), damaged and hostile ones included."""
import os
import re
import struct
import subprocess
import tempfile

import numpy as np

import orvtest

SCRIPT = r"""
function show(name) {
    var d = new IQData("k");
    d.setLength(7);  // an old block: kept or dropped by a failed load
    var ok = d.loadFromFile(name);
    var s = "";
    if (d.getLength() > 0) {
        var b = new Float32Array(2);
        d.getSamples(d.getLength() - 1, b);
        s = " last=" + b[0] + "," + b[1];
    }
    print(name + ": ok=" + ok + " len=" + d.getLength() + " rate=" + d.getSampleRate() +
          " cf=" + Math.round(d.getCenterFrequency() * 1e6) + s);
}
var names = ["st.wav", "mono.wav", "hdr.wav", "two.fc32", "pair.cs16", "odd.cf32", "none.cf32", "empty.cf32",
             "blk.iq", "none.iq", "empty.iq", "big.iq", "meta.iq", "cut.iq", "type.iq", "junk.dat"];
for (var i = 0; i < names.length; i++) show(names[i]);
var n = new IQData("");
n.loadFromFile("two.fc32");
print("named=" + (n.getLength() == 2));
print("noarg=" + new IQData().loadFromFile() + " empty=" + new IQData().loadFromFile(""));
"""


def chunk(kind, base, off, rate, dtype, count):
    return struct.pack("<IdffII4I6sI", kind, base, off, rate, 0, dtype, 0, 0, 0, 0, b"\0" * 6, count)


def samples(n, start=0):
    x = np.arange(start, start + n, dtype=np.float32)
    return np.stack([x, -x], axis=1).astype("<f4").tobytes()


def make_fixtures(d):
    p = lambda n: os.path.join(d, n)
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "2", "-b", "16", p("st.wav"), "synth", "0.5", "sine", "440"],
                   check=True)
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", p("mono.wav"), "synth", "0.1", "sine", "440"],
                   check=True)
    # a header that claims 2 GB of frames
    b = bytearray(open(p("st.wav"), "rb").read())
    i = b.find(b"data")
    b[i + 4:i + 8] = struct.pack("<I", 0x7FFFFFF0)
    open(p("hdr.wav"), "wb").write(b)
    np.array([0.5, -0.5, 0.25, -0.25], "<f4").tofile(p("two.fc32"))  # 16 bytes: 2 samples
    np.array([32767, -32767, 16384, -16384], "<i2").tofile(p("pair.cs16"))
    np.array([1, 2, 3, 4, 5], "<f4").tofile(p("odd.cf32"))  # 20 bytes: 2 samples, 4 bytes ignored
    open(p("empty.cf32"), "wb").close()
    open(p("empty.iq"), "wb").close()
    open(p("blk.iq"), "wb").write(chunk(1, 0, 0, 0, 0, 10) + b"0123456789" + chunk(0, 100e6, 250.5, 2.4e6, 2, 3) +
                                  samples(3) + chunk(0, 1, 1, 1, 2, 2) + samples(2, 3))
    open(p("big.iq"), "wb").write(chunk(0, 1e6, 0, 1e6, 2, 0xFFFFFFFF) + samples(4))
    open(p("meta.iq"), "wb").write(chunk(1, 0, 0, 0, 0, 0xFFFFFFFF) + b"abc")
    open(p("cut.iq"), "wb").write(chunk(0, 0, 0, 1e3, 2, 2) + samples(2) + chunk(0, 0, 0, 0, 2, 8) + samples(5, 2))
    open(p("type.iq"), "wb").write(chunk(0, 5e6, 0, 1e3, 7, 0xFFFFFFFF) + b"x" * 100)
    open(p("junk.dat"), "wb").write(os.urandom(4000))


def main():
    with tempfile.TemporaryDirectory(prefix="orv-iqload-") as tmp:
        make_fixtures(tmp)
        r = orvtest.run_files(tmp, {"s.js": SCRIPT}, "loads", main="s.js")
        got = {}
        for line in r.task_output().split("\n"):
            m = re.match(r"^\(boot:0\)> (\S+): (.*)$", line)
            if m:
                got[m.group(1)] = m.group(2)
        want = {
            "st.wav": "ok=true len=4000 rate=8000 cf=0",
            "mono.wav": "ok=false len=7 rate=0 cf=0 last=0,0",
            "hdr.wav": "ok=true len=4000 rate=8000 cf=0",
            "two.fc32": "ok=true len=2 rate=1000000 cf=0 last=0.25,-0.25",
            "pair.cs16": "ok=true len=2 rate=1000000 cf=0 last=0.5000152587890625,-0.5000152587890625",
            "odd.cf32": "ok=true len=2 rate=1000000 cf=0 last=3,4",
            "none.cf32": "ok=false len=7 rate=0 cf=0 last=0,0",
            "empty.cf32": "ok=false len=7 rate=0 cf=0 last=0,0",
            "blk.iq": "ok=true len=5 rate=2400000 cf=100000250 last=4,-4",
            "none.iq": "ok=false len=0 rate=0 cf=0",
            "empty.iq": "ok=false len=0 rate=0 cf=0",
            "big.iq": "ok=true len=4 rate=1000000 cf=1000000 last=3,-3",
            "meta.iq": "ok=false len=0 rate=0 cf=0",
            "cut.iq": "ok=true len=7 rate=1000 cf=0 last=6,-6",
            "type.iq": "ok=false len=0 rate=0 cf=0",
        }
        for k, v in want.items():
            line = got.get(k, "")
            if k in ("st.wav", "hdr.wav"):
                line = line.split(" last=")[0]
            assert line == v, (k, line, v)
        assert "junk.dat" in got and "ok=" in got["junk.dat"]
        assert ("WaveIQFileReader::WaveIQFileReader(char*)() Cannot import file : mono.wav, only one channel "
                "declared (mono).") in r.err, r.err
        assert "(boot:0)> named=true" in r.out
        assert "(boot:0)> noarg=false empty=false" in r.out
    print("ok")


if __name__ == "__main__":
    main()
