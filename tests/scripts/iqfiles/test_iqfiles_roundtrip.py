"""Round trips of IQ files: each writer of a format (IQData, FloatData, a
queue) against each reader of it (IQData, a queue, and numpy or python's
wave as the independent reference), the same samples through every pair.
Where writer and reader share a scale (raw CF32; raw CS16 at 32767 for the
whole-file reader; WAV at 32768 everywhere) what is read and saved again by
the same writer is the same file, bit for bit; the queue's CS16 reader
(scale 1/2047) gives every sample within half a step of what was written."""
import os
import tempfile
import wave

import numpy as np

import orvtest

RATE = 48000
# Scales of the 16- and 8-bit formats: the writers' and what the readers
# divide by.
WRITE_SCALE = {"wav": 32768, "cs16": 32767, "cs8": 127, "cf32": None}
READ_SCALE = {("IQData", "wav"): 32768, ("queue", "wav"): 32768, ("IQData", "cs16"): 32767,
              ("queue", "cs16"): 2047, ("IQData", "cf32"): None, ("queue", "cf32"): None}

# (writer, reader, ending): every writer of the format against every reader of it.
PAIRS = [(w, r, e) for e in ("wav", "cf32", "cs16") for w in ("IQData", "queue") for r in ("IQData", "queue")]
# Written and read by the reference only: FloatData's one-channel WAV, CS8 (no reader here).
REFERENCE_ONLY = [("FloatData", "wav"), ("IQData", "cs8"), ("queue", "cs8")]

SCRIPT = r"""
var n = 0;
function source() {
    var d = new IQData("s");
    d.loadFromFile("src.cf32");  // raw floats, as they are
    d.setSampleRate(%(rate)d);
    return d;
}
function write(writer, name, d) {
    if (writer == "IQData") return d.saveToFile(name);
    if (writer == "FloatData") {
        var v = new Float32Array(2 * d.getLength());
        d.getSamples(0, v);
        var f = new FloatData("f");
        f.setLength(v.length);
        f.setSamples(0, v);
        f.setSampleRate(%(rate)d);
        return f.saveToFile(name);
    }
    var q = Queues.create("w" + n++);
    if (!q.writeToFile(name)) return false;
    q.enqueue(d);
    var end = new IQData("end");
    end.setLength(0);
    q.enqueue(end);
    for (var i = 0; i < 3000 && q.isSendingToFile(); i++) sleep(10);
    return !q.isSendingToFile();
}
// What the reader gives, as raw floats in dump.
function read(reader, name, dump) {
    if (reader == "IQData") {
        var d = new IQData("l");
        return d.loadFromFile(name) && d.saveToFile(dump);
    }
    var q = Queues.create("r" + n++);
    if (!q.ReadFromFile(name, {block_size: 4000})) return false;
    var ok = true;
    for (var b = new IQData("b"); b.readFromQueue(q) && b.getLength() > 0;) ok = b.appendToFile(dump) && ok;
    return ok;
}
function show(tag, v) { print(tag + "=" + v); }
%(steps)s
"""


def values():
    """Every 16-bit value at the WAV scale, the clamps, NaN, halves and a sweep."""
    grid = np.arange(-32768, 32768) / 32768
    edges = [2.0, -2.0, 1.0, -1.0, float("nan"), 0.0, 0.5 / 32767, -1.5 / 32768, 1 / 3, -2 / 3, 63.5 / 127]
    sweep = np.sin(np.arange(4000) * 0.37) * 0.999
    v = np.concatenate([grid, edges, sweep]).astype(np.float32)
    return v[: v.size // 2 * 2]


def ints(x, scale, lo, hi):
    """numpy's rint of x * scale in single precision, held within [lo, hi]; NaN as 0."""
    v = np.float32(x) * np.float32(scale)
    return np.clip(np.rint(np.where(np.isnan(v), 0, v)), lo, hi).astype(np.int64)


def file_values(path, ending, channels=2):
    """The sample values in the file as the reference reads them."""
    if ending == "cf32":
        return np.fromfile(path, "<f4")
    if ending != "wav":
        return np.fromfile(path, "<i2" if ending == "cs16" else "i1").astype(np.int64)
    with wave.open(path) as w:
        assert w.getnchannels() == channels and w.getsampwidth() == 2 and w.getframerate() == RATE, path
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.int64)


def main():
    src = values()
    wanted = {"cf32": src, "wav": ints(src, 32768, -32768, 32767), "cs16": ints(src, 32767, -32768, 32767),
              "cs8": ints(src, 127, -128, 127)}
    steps = []
    for i, (w, r, e) in enumerate(PAIRS):
        steps.append('show("w%d", write("%s", "p%d.%s", source()));' % (i, w, i, e))
        steps.append('show("r%d", read("%s", "p%d.%s", "l%d.cf32"));' % (i, r, i, e, i))
        # Saved again by the same writer from what the reader gave.
        steps.append('var a = new IQData("a"); a.loadFromFile("l%d.cf32"); a.setSampleRate(%d);' % (i, RATE))
        steps.append('show("s%d", write("%s", "again%d.%s", a));' % (i, w, i, e))
    for i, (w, e) in enumerate(REFERENCE_ONLY):
        steps.append('show("o%d", write("%s", "o%d.%s", source()));' % (i, w, i, e))
    with tempfile.TemporaryDirectory(prefix="orv-iqrt-") as tmp:
        p = lambda n: os.path.join(tmp, n)
        src.tofile(p("src.cf32"))
        r = orvtest.run_files(tmp, {"boot.js": SCRIPT % {"rate": RATE, "steps": "\n".join(steps)}},
                              "round trips", deadline=300)
        answers = dict(l.split("=", 1) for l in r.lines("boot:0") if "=" in l)
        failures = []

        def check(what, ok):
            if not ok:
                failures.append(what)

        for i, (w, r_, e) in enumerate(PAIRS):
            what = "%s writes .%s, %s reads it" % (w, e, r_)
            if not all(answers.get(k + str(i)) == "true" for k in "wrs"):
                check("%s: answers %s" % (what, [answers.get(k + str(i)) for k in "wrs"]), False)
                continue
            written = file_values(p("p%d.%s" % (i, e)), e)
            check(what + ": the file holds the writer's values", np.array_equal(written, wanted[e], equal_nan=True))
            got = np.fromfile(p("l%d.cf32" % i), "<f4")
            scale = READ_SCALE[(r_, e)]
            if scale is None or scale == WRITE_SCALE[e]:
                want = written if scale is None else written.astype(np.float32) * np.float32(1 / scale)
                check(what + ": the reader gives the file's values", np.array_equal(got, want, equal_nan=True))
                again = file_values(p("again%d.%s" % (i, e)), e)
                check(what + ": saved again, the same values (%d differ)" %
                      np.count_nonzero(again[: written.size] != written) if again.size == written.size else
                      what + ": saved again, %d values instead of %d" % (again.size, written.size),
                      again.size == written.size and np.array_equal(again, written, equal_nan=True))
            else:
                # Another scale: each sample within half a step of the written one (and of what
                # 1/2047 as a 32-bit float is off by: below 2^-24 of full scale).
                w_scale = WRITE_SCALE[e]
                x = np.clip(np.nan_to_num(src.astype(np.float64)), -32768 / w_scale, 32767 / w_scale)
                err = np.abs(got.astype(np.float64) * scale / w_scale - x) * w_scale
                check(what + ": samples within half a step (worst %.4f)" % err.max(), err.max() <= 0.5 + 2.0 ** -8)
        for i, (w, e) in enumerate(REFERENCE_ONLY):
            what = "%s writes .%s" % (w, e)
            check(what + " (%s)" % answers.get("o%d" % i), answers.get("o%d" % i) == "true")
            if answers.get("o%d" % i) == "true":
                check(what + ": the file holds the writer's values",
                      np.array_equal(file_values(p("o%d.%s" % (i, e)), e, 1 if w == "FloatData" else 2), wanted[e]))
        assert not failures, "\n".join(failures) + "\n" + r.dump()
    print("ok")


if __name__ == "__main__":
    main()
