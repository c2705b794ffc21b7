#!/usr/bin/python3
"""WAV files written to a named FIFO that a reader holds: IQData.saveToFile,
FloatData.saveToFile and a queue's writeToFile write a stream (a header whose
sizes say "unknown", then the samples), which sox and python's wave read
from the FIFO whole, sample for sample."""
import os
import subprocess
import sys
import wave

import numpy as np

import orvtest

N = 3000          # samples of a block (a value pattern of exact 16-bit steps)
BLOCKS = 5        # blocks of the queue's stream

HELPERS = r"""
function values(n, k) {
    var v = new Float32Array(n);
    for (var i = 0; i < n; i++) v[i] = ((i * 7 + k * 13) %% 64 - 32) / 64;
    return v;
}
function iq(n, k) {
    var d = new IQData("b");
    d.setLength(n);
    d.setSampleRate(48000);
    d.setSamples(0, values(2 * n, k));
    return d;
}
"""

SCRIPTS = {
    "iqdata": HELPERS + 'print("saved " + iq(%(n)d, 1).saveToFile("pipe.wav"));\n',
    "floatdata": HELPERS + r"""
var r = new FloatData("r");
r.setLength(%(n)d);
r.setSampleRate(8000);
r.setSamples(0, values(%(n)d, 1));
print("saved " + r.saveToFile("pipe.wav"));
""",
    "queue": HELPERS + r"""
var q = Queues.create("w");
print("writer " + q.writeToFile("pipe.wav"));
for (var k = 1; k <= %(blocks)d; k++) q.enqueue(iq(%(n)d, k));
var e = new IQData("e");
e.setLength(0);
q.enqueue(e);
var end = timestamp() + 60000;
while (q.isSendingToFile() && timestamp() < end) sleep(10);
print("saved " + !q.isSendingToFile());
""",
}

# Case: script, channels, rate, blocks written, reader.
CASES = [
    ("iqdata", 2, 48000, 1, "sox"),
    ("iqdata", 2, 48000, 1, "wave"),
    ("floatdata", 1, 8000, 1, "sox"),
    ("floatdata", 1, 8000, 1, "wave"),
    ("queue", 2, 48000, BLOCKS, "sox"),
    ("queue", 2, 48000, BLOCKS, "wave"),
]

# Reads a WAV stream from the FIFO with python's wave module.
WAVE_READER = r"""
import sys, wave
with open(sys.argv[1], "rb") as f, wave.open(f) as w:
    head = "%d %d %d" % (w.getnchannels(), w.getsampwidth(), w.getframerate())
    data = w.readframes(1 << 30)
with open(sys.argv[2], "wb") as out:
    out.write(data)
print(head)
"""


def expected(channels, blocks):
    # The values the scripts write, as the WAV rule turns them into 16 bits.
    parts = []
    for k in range(1, blocks + 1):
        n = channels * N
        v = ((np.arange(n) * 7 + k * 13) % 64 - 32) / 64.0
        parts.append(np.clip(np.rint(v * 32768), -32768, 32767).astype("<i2"))
    return np.concatenate(parts)


def run_case(tmp, script, channels, rate, blocks, reader):
    what = "%s to a FIFO read by %s" % (script, reader)
    fifo = os.path.join(tmp, "pipe.wav")
    os.mkfifo(fifo)
    got_path = os.path.join(tmp, "got")
    # The reader holds the FIFO before the program writes to it.
    if reader == "sox":
        rd = subprocess.Popen(["sox", "-t", "wav", fifo, "-t", "wav", got_path + ".wav"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    else:
        rd = subprocess.Popen([sys.executable, "-c", WAVE_READER, fifo, got_path],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        r = orvtest.run_files(tmp, {"boot.js": SCRIPTS[script] % {"n": N, "blocks": BLOCKS}}, what,
                              deadline=120)
    except BaseException:
        rd.kill()
        rd.wait()
        raise
    try:
        rout, rerr = rd.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        rd.kill()
        rout, rerr = rd.communicate()
        rerr += b" (the reader did not end)"
    check = orvtest.Checks()
    check(r.value("saved") == "true", "the save answered %s" % r.value("saved"), r)
    check(rd.returncode == 0, "the reader failed: %s" % rerr.decode("utf-8", "replace"), r)
    data = b""
    if reader == "sox" and rd.returncode == 0:
        with wave.open(got_path + ".wav") as w:
            head = (w.getnchannels(), w.getsampwidth(), w.getframerate())
            data = w.readframes(w.getnframes())
    elif rd.returncode == 0:
        head = tuple(int(x) for x in rout.split())
        with open(got_path, "rb") as f:
            data = f.read()
    if rd.returncode == 0:
        check(head == (channels, 2, rate), "the stream's header says %s" % (head,), r)
        want = expected(channels, blocks)
        x = np.frombuffer(data, dtype="<i2")
        check(x.size == want.size and np.array_equal(x, want),
              "the reader got %d values, %d of %d as written" %
              (x.size, int(np.sum(x[:want.size] == want[:x.size])), want.size), r)
    check.done(r)


def make_case(args):
    case = lambda tmp: run_case(tmp, *args)
    case.__name__ = "%s_%s" % (args[0], args[4])
    return case


if __name__ == "__main__":
    orvtest.run_cases([make_case(c) for c in CASES], prefix="orv-wavfifo-")
