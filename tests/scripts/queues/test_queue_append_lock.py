#!/usr/bin/python3
"""Two writers of one raw file in one program at a disk that fills (a tmpfs
of 8 MiB of its own): a queue writer that appends big CS16 blocks (written in
several pieces) and IQData.appendToFile of small blocks in a loop beside it.
The queue writer's cut-back after its refused write must not remove what the
other writer appended meanwhile, and no block may be split by another's:
every append that answered true is in the file whole, once, and every queue
block in the file is whole and in order."""
import os
import tempfile

import numpy as np

import orvtest

BIG = 262144      # samples of a queue block: 1 MiB of CS16, written in 4 pieces
SMALL = 2048      # samples of an appended block: 8 KiB
QUEUED = 10       # queue blocks: more than the disk holds
MAX_APPENDS = 3000
RUNS = 3

SCRIPT = r"""
function block(n, i, v) {
    var d = new IQData("b");
    var s = new Float32Array(2 * n);
    for (var k = 0; k < s.length; k += 2) { s[k] = i; s[k + 1] = v; }
    d.setLength(n);
    d.setSampleRate(48000);
    d.setSamples(0, s);
    return d;
}
// The queue's blocks are made first, so that they go to the file while the
// appends run; each is enqueued with a few appends after it, so that the
// appends begin while the queue writer still has blocks to write however
// fast it writes them.
var big = [];
for (var k = 1; k <= %(queued)d; k++) big.push(block(%(big)d, k / 128, 0.25));
var q = Queues.create("disk");
print("writer " + q.writeToFile("mnt/f.cs16", false));
var small = block(%(small)d, -0.5, 0);
var s = new Float32Array(2 * %(small)d);
var ok = [], after = 0, end = timestamp() + 120000, j = 0;
function appendOne() {
    j++;
    for (var k = 1; k < s.length; k += 2) { s[k - 1] = -0.5; s[k] = j / 4096; }
    small.setSamples(0, s);
    if (small.appendToFile("mnt/f.cs16")) ok.push(j);
}
for (var k = 0; k < big.length; k++) {
    q.enqueue(big[k]);
    for (var m = 0; m < 4; m++) appendOne();
}
while (j < %(appends)d && after < 20 && timestamp() < end) {
    appendOne();
    if (!q.isSendingToFile()) after++;
}
print("stopped " + !q.isSendingToFile());
print("appended " + ok.join(","));
"""


def cs16(v):
    # The raw writer's rule: x * 32767 rounded to nearest.
    return int(np.rint(np.float32(v) * np.float32(32767)))


def runs_of(x):
    # (I, Q, length) of each run of equal samples.
    pairs = x[:, 0].astype(np.int64) * 65536 + x[:, 1]
    edges = np.concatenate(([0], np.flatnonzero(np.diff(pairs)) + 1, [len(pairs)]))
    return [(int(x[a, 0]), int(x[a, 1]), int(b - a)) for a, b in zip(edges[:-1], edges[1:]) if b > a]


def one_run(n):
    with tempfile.TemporaryDirectory(prefix="orv-append-lock-") as tmp:
        with orvtest.small_disk(os.path.join(tmp, "mnt"), "8m") as mnt:
            r = orvtest.run_files(tmp, {"boot.js": SCRIPT % {"queued": QUEUED, "big": BIG, "small": SMALL,
                                                              "appends": MAX_APPENDS}},
                                  "run %d: a queue writer and appendToFile at a full disk" % n, deadline=240)
            check = orvtest.Checks()
            check(r.value("writer") == "true", "writeToFile refused", r)
            check(r.value("stopped") == "true", "the queue writer did not stop at the full disk", r)
            answered = [int(j) for j in (r.value("appended") or "").split(",") if j]
            x = np.fromfile(os.path.join(mnt, "f.cs16"), dtype="<i2").reshape(-1, 2)
            runs = runs_of(x)
            queue_runs = [(i, length) for i, q, length in runs if q == cs16(0.25)]
            small_runs = {}
            for i, q, length in runs:
                if q != cs16(0.25):
                    small_runs.setdefault(q, []).append(length)
            want_queue = [(cs16(k / 128), BIG) for k in range(1, len(queue_runs) + 1)]
            check(queue_runs == want_queue,
                  "queue blocks split or out of order: %s" % [(i, l) for i, l in queue_runs if l != BIG][:10], r)
            missing = [j for j in answered if small_runs.get(cs16(j / 4096)) != [SMALL]]
            check(not missing, "%d of %d appends that answered true are not in the file whole (first: %s)" %
                  (len(missing), len(answered), missing[:10]), r)
            extra = set(small_runs) - set(cs16(j / 4096) for j in answered)
            check(not extra, "the file holds %d appends that answered false" % len(extra), r)
            check(len(queue_runs) >= 1 and len(answered) >= 1, "nothing of one writer in the file: %d queue "
                  "blocks, %d appends" % (len(queue_runs), len(answered)), r)
            check.done(r)


if __name__ == "__main__":
    # The loss needs an append between a queue block's first piece and its
    # refused last one: a few runs, each of which must keep everything.
    for n in range(RUNS):
        one_run(n)
    print("ok")
