#!/usr/bin/python3
"""A queue writer on a disk that fills (a small tmpfs of its own): the first
failed write stops the writer, which says why once, and the file ends at its
last whole block; when the space comes back nothing more is written. For
raw CF32 and for WAV (whose header then names the whole blocks). A queue
that appends to a file that IQData.appendToFile adds to as well cuts the
failed write back to the file's size before it: the blocks of both stay."""
import os
import tempfile
import wave

import numpy as np

import orvtest

BLOCK = 10000          # samples a block
# Bytes a sample takes in the file, the header's, and the sample value k of block k.
# (A queue's WAV keeps room in its header for RF64's 64-bit sizes.)
FORMATS = {"cf32": (8, 0, 1.0), "wav": (4, 80, 0.1)}
BLOCKS_BEFORE = 6      # blocks queued while the disk fills
BLOCKS_AFTER = 3       # blocks queued once the space is back
ROOM_BLOCKS = 4.5      # room left on the disk, in blocks

WRITER = r"""
var q = Queues.create("disk");
print("writer " + q.writeToFile("mnt/out.%(ext)s"));
var d = new IQData("b");
function queue(k) {
    var v = new Float32Array(2 * %(block)d);
    for (var i = 0; i < v.length; i += 2) v[i] = k * %(scale)g;
    d.setLength(%(block)d);
    d.setSampleRate(48000);
    d.setSamples(0, v);
    q.enqueue(d);
}
for (var k = 1; k <= %(before)d; k++) queue(k);
// The writer stops at the write that finds the disk full (it would keep
// sending for good otherwise).
var end = timestamp() + 60000;
while (q.isSendingToFile() && timestamp() < end) sleep(10);
print("stopped " + !q.isSendingToFile());
// Space comes back: nothing more may reach the file.
System.exec({command: "/bin/rm", args: ["-f", "mnt/filler"]});
for (var k = %(before)d + 1; k <= %(before)d + %(after)d; k++) queue(k);
print("sending " + q.isSendingToFile());
"""


# Two blocks from each writer in turn, the queue's appended to the file; then
# the queue's fifth block finds the disk full.
INTERLEAVED = r"""
var q = Queues.create("disk");
print("writer " + q.writeToFile("mnt/out.cf32", false));
function block(k) {
    var d = new IQData("b" + k);
    var v = new Float32Array(2 * %(block)d);
    for (var i = 0; i < v.length; i += 2) v[i] = k;
    d.setLength(%(block)d);
    d.setSampleRate(48000);
    d.setSamples(0, v);
    return d;
}
var end = timestamp() + 60000;
for (var k = 1; k <= 4; k++) {
    if (k %% 2 == 0) {
        print("append " + block(k).appendToFile("mnt/out.cf32"));
        continue;
    }
    q.enqueue(block(k));
    while (IO.getfsize("mnt/out.cf32") < k * %(bytes)d && timestamp() < end) sleep(5);
}
q.enqueue(block(5));
while (q.isSendingToFile() && timestamp() < end) sleep(10);
print("stopped " + !q.isSendingToFile());
"""


def fill_small_disk(mnt, block_bytes):
    # The disk keeps room for ROOM_BLOCKS blocks: the fifth block is cut.
    st = os.statvfs(mnt)
    free = st.f_bavail * st.f_frsize
    filler = (free - int(ROOM_BLOCKS * block_bytes)) // 4096 * 4096
    with open(os.path.join(mnt, "filler"), "wb") as f:
        f.write(b"\0" * filler)
    st = os.statvfs(mnt)
    room = st.f_bavail * st.f_frsize
    assert 4 * block_bytes < room < 5 * block_bytes, "room for %.2f blocks on the tmpfs" % (room / block_bytes)


def read_samples(path, ext, r, check):
    if ext == "cf32":
        return np.fromfile(path, dtype=np.complex64)
    try:
        with wave.open(path) as w:
            frames = w.readframes(w.getnframes())
    except (wave.Error, EOFError) as e:
        check(False, "python's wave refuses the file: %s" % e, r)
        return np.zeros(0, dtype=np.complex64)
    v = np.frombuffer(frames, dtype="<i2").astype(np.float32)
    return (np.rint(v[0::2] / 32768 / 0.1) + 1j * v[1::2]).astype(np.complex64)


def run_format(ext):
    sample_bytes, header, scale = FORMATS[ext]
    block_bytes = sample_bytes * BLOCK
    script = WRITER % {"block": BLOCK, "before": BLOCKS_BEFORE, "after": BLOCKS_AFTER, "ext": ext, "scale": scale}
    with tempfile.TemporaryDirectory(prefix="orv-disk-full-") as tmp:
        with orvtest.small_disk(os.path.join(tmp, "mnt"), "1m") as mnt:
            fill_small_disk(mnt, block_bytes)
            r = orvtest.run_files(tmp, {"boot.js": script}, "the queue writer on a full disk (%s)" % ext,
                                  deadline=180)
            check = orvtest.Checks()
            check(r.value("writer") == "true", "writeToFile refused", r)
            check(r.value("stopped") == "true", "the writer went on after the disk was full", r)
            check(r.value("sending") == "false", "the writer sends again once the space is back", r)
            lines = [l for l in r.err.splitlines() if "writing to file stopped" in l]
            check(lines == ["Queue disk : writing to file stopped: No space left on device"],
                  "the reason, once: %s" % lines, r)
            out = os.path.join(mnt, "out." + ext)
            size = os.path.getsize(out)
            check(size == header + 4 * block_bytes, "the file holds %d bytes, not its %d whole blocks" % (size, 4), r)
            x = read_samples(out, ext, r, check)
            # Runs of equal sample values: (value, samples).
            edges = np.concatenate(([0], np.flatnonzero(np.diff(x.real)) + 1, [x.size]))
            runs = [(int(x.real[a]), int(b - a)) for a, b in zip(edges[:-1], edges[1:]) if b > a]
            check(runs == [(k, BLOCK) for k in range(1, 5)] and np.all(x.imag == 0),
                  "the file's runs of sample values: %s" % runs, r)
            check.done(r)


def run_interleaved():
    block_bytes = 8 * BLOCK
    with tempfile.TemporaryDirectory(prefix="orv-disk-full-") as tmp:
        with orvtest.small_disk(os.path.join(tmp, "mnt"), "1m") as mnt:
            fill_small_disk(mnt, block_bytes)
            r = orvtest.run_files(tmp, {"boot.js": INTERLEAVED % {"block": BLOCK, "bytes": block_bytes}},
                                  "a queue writer and appendToFile on a full disk", deadline=180)
            check = orvtest.Checks()
            check(r.value("writer") == "true", "writeToFile refused", r)
            check(r.lines("boot:0").count("append true") == 2, "appendToFile refused", r)
            check(r.value("stopped") == "true", "the writer went on after the disk was full", r)
            x = np.fromfile(os.path.join(mnt, "out.cf32"), dtype=np.complex64)
            edges = np.concatenate(([0], np.flatnonzero(np.diff(x.real)) + 1, [x.size]))
            runs = [(int(x.real[a]), int(b - a)) for a, b in zip(edges[:-1], edges[1:]) if b > a]
            check(runs == [(k, BLOCK) for k in range(1, 5)], "the file's runs of sample values: %s" % runs, r)
            check.done(r)


def main():
    for ext in FORMATS:
        run_format(ext)
    run_interleaved()
    print("ok")


if __name__ == "__main__":
    main()
