#!/usr/bin/python3
"""A queue writer on a disk that fills (a small tmpfs of its own): the first
failed write stops the writer, which says why once, and the file ends at its
last whole block; when the space comes back nothing more is written."""
import os
import subprocess
import tempfile

import numpy as np

import orvtest

BLOCK = 10000          # samples: 80,000 bytes of CF32 a block
BYTES = 8 * BLOCK
BLOCKS_BEFORE = 6      # blocks queued while the disk fills
BLOCKS_AFTER = 3       # blocks queued once the space is back
ROOM_BLOCKS = 4.5      # room left on the disk, in blocks

WRITER = r"""
var q = Queues.create("disk");
print("writer " + q.writeToFile("mnt/out.cf32"));
var d = new IQData("b");
function queue(k) {
    var v = new Float32Array(2 * %(block)d);
    for (var i = 0; i < v.length; i += 2) v[i] = k;
    d.setLength(%(block)d);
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
""" % {"block": BLOCK, "before": BLOCKS_BEFORE, "after": BLOCKS_AFTER}


def mount_small_disk(mnt):
    os.makedirs(mnt)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0777", "tmpfs", mnt],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        orvtest.skip("cannot mount a tmpfs here (%s)" % r.stdout.decode("utf-8", "replace").strip())
    # The disk keeps room for ROOM_BLOCKS blocks: the fifth block is cut.
    st = os.statvfs(mnt)
    free = st.f_bavail * st.f_frsize
    filler = (free - int(ROOM_BLOCKS * BYTES)) // 4096 * 4096
    with open(os.path.join(mnt, "filler"), "wb") as f:
        f.write(b"\0" * filler)
    st = os.statvfs(mnt)
    room = st.f_bavail * st.f_frsize
    assert 4 * BYTES < room < 5 * BYTES, "room for %.2f blocks on the tmpfs" % (room / BYTES)


def main():
    with tempfile.TemporaryDirectory(prefix="orv-disk-full-") as tmp:
        mnt = os.path.join(tmp, "mnt")
        mount_small_disk(mnt)
        try:
            r = orvtest.run_files(tmp, {"boot.js": WRITER}, "the queue writer on a full disk", deadline=180)
            check = orvtest.Checks()
            check(r.value("writer") == "true", "writeToFile refused", r)
            check(r.value("stopped") == "true", "the writer went on after the disk was full", r)
            check(r.value("sending") == "false", "the writer sends again once the space is back", r)
            lines = [l for l in r.err.splitlines() if "writing to file stopped" in l]
            check(lines == ["Queue disk : writing to file stopped: No space left on device"],
                  "the reason, once: %s" % lines, r)
            out = os.path.join(mnt, "out.cf32")
            size = os.path.getsize(out)
            check(size == 4 * BYTES, "the file holds %d bytes, not its %d whole blocks" % (size, 4), r)
            x = np.fromfile(out, dtype=np.complex64)
            # Runs of equal sample values: (value, samples).
            edges = np.concatenate(([0], np.flatnonzero(np.diff(x.real)) + 1, [x.size]))
            runs = [(int(x.real[a]), int(b - a)) for a, b in zip(edges[:-1], edges[1:]) if b > a]
            check(runs == [(k, BLOCK) for k in range(1, 5)] and np.all(x.imag == 0),
                  "the file's runs of sample values: %s" % runs, r)
            check.done(r)
        finally:
            subprocess.run(["umount", "-l", mnt])
    print("ok")


if __name__ == "__main__":
    main()
