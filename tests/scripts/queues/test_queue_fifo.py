"""A queue writer on a named FIFO, read by real reader processes: a slow one
with its pipe shrunk to 4 KiB, one that goes away in the middle and a new one
that takes over, and one that goes away for good."""
import os
import subprocess
import sys
import time

import numpy as np

import orvtest

BLOCKS = 8
BLOCK = 20000  # samples: 80,000 bytes of CS16 a block

WRITER = r"""
var q = Queues.create("fifo");
print("writer=" + q.writeToFile("pipe.cs16"));
var d = new IQData("f");
for (var k = 0; k < %(blocks)d; k++) {
    var v = new Float32Array(2 * %(block)d);
    for (var i = 0; i < v.length; i += 2) { v[i] = (k + 1) / 100; v[i + 1] = -(k + 1) / 100; }
    d.setLength(%(block)d);
    d.setSamples(0, v);
    q.enqueue(d);
}
var end = new IQData("end");
end.setLength(0);
q.enqueue(end);
var t0 = timestamp();
for (var i = 0; i < %(polls)d && q.isSendingToFile(); i++) sleep(10);
if (q.isSendingToFile()) {
    var t1 = timestamp();
    q.stop();
    // The stop ends the wait for a new reader (no speed is asked: only that
    // it does not wait for one that never comes).
    print("stopped in time=" + (timestamp() - t1 < 10000));
}
print("sending=" + q.isSendingToFile());
"""

READER = r"""
import fcntl, os, sys, time
fifo, out, limit, pipe, pause = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
# Opened without waiting, so that the pipe is resized before the writer comes.
fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
if pipe:
    fcntl.fcntl(fd, 1031, pipe)  # F_SETPIPE_SZ
    assert fcntl.fcntl(fd, 1032) == pipe  # F_GETPIPE_SZ
open(out + ".ready", "w").close()
fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
got = bytearray()
deadline = time.time() + 60
while limit < 0 or len(got) < limit:
    b = os.read(fd, 4096 if limit < 0 else min(4096, limit - len(got)))
    if not b:
        if got or time.time() > deadline:
            break
        time.sleep(0.001)  # no writer yet
        continue
    got += b
    time.sleep(pause)
os.close(fd)
open(out, "wb").write(got)
"""


def block_bytes(k):
    v = np.float32((k + 1) / 100)
    x = int(np.rint(np.float32(v) * np.float32(32767)))
    return np.array([x, -x] * BLOCK, "<i2").tobytes()


class Run:
    def __init__(self, tmp, polls, start=True):
        with open(os.path.join(tmp, "boot.js"), "w") as f:
            f.write(WRITER % {"blocks": BLOCKS, "block": BLOCK, "polls": polls})
        with open(os.path.join(tmp, "reader.py"), "w") as f:
            f.write(READER)
        os.mkfifo(os.path.join(tmp, "pipe.cs16"))
        self.tmp = tmp
        self.proc = None
        if start:
            self.start()

    def start(self):
        self.proc = subprocess.Popen([orvtest.binary(), "-f", "boot.js"], cwd=self.tmp, env=orvtest.environment(),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def start_reader(self, out, limit, pipe, pause):
        return subprocess.Popen([sys.executable, os.path.join(self.tmp, "reader.py"),
                                 os.path.join(self.tmp, "pipe.cs16"), os.path.join(self.tmp, out), str(limit),
                                 str(pipe), str(pause)])

    def result(self, reader, out):
        assert reader.wait(timeout=120) == 0
        with open(os.path.join(self.tmp, out), "rb") as f:
            return f.read()

    def reader(self, out, limit, pipe, pause):
        return self.result(self.start_reader(out, limit, pipe, pause), out)

    def finish(self):
        try:
            out, err = self.proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise
        assert self.proc.returncode == 0, (out, err)
        return orvtest.strip_startup(out.decode())


def slow_small_pipe(tmp):
    # The pipe is shrunk before the program starts writing.
    run = Run(tmp, 3000, start=False)
    reader = run.start_reader("a.bin", -1, 4096, 0.002)
    ready = os.path.join(tmp, "a.bin.ready")
    deadline = time.time() + 60
    while not os.path.exists(ready) and reader.poll() is None and time.time() < deadline:
        time.sleep(0.01)
    assert os.path.exists(ready), "the reader did not shrink its pipe"
    run.start()
    got = run.result(reader, "a.bin")
    out = run.finish()
    assert got == b"".join(block_bytes(k) for k in range(BLOCKS)), len(got)
    assert "(boot:0)> writer=true" in out and "(boot:0)> sending=false" in out, out


def reader_goes_and_another_comes(tmp):
    run = Run(tmp, 3000)
    stream = b"".join(block_bytes(k) for k in range(BLOCKS))
    first = run.reader("a.bin", 100000, 0, 0.0)
    assert first == stream[:100000]
    second = run.reader("b.bin", -1, 0, 0.0)
    out = run.finish()
    size = len(block_bytes(0))
    if first + second != stream:
        # The write that met the closed pipe dropped the rest of its block;
        # the FIFO was opened again for the new reader at the next block.
        n = len(second) // size
        assert len(second) % size == 0 and n >= BLOCKS - 3, len(second)
        assert second == b"".join(block_bytes(k) for k in range(BLOCKS - n, BLOCKS))
    assert "(boot:0)> sending=false" in out, out


def reader_goes_for_good(tmp):
    run = Run(tmp, 150)
    first = run.reader("a.bin", 10000, 0, 0.0)
    assert len(first) == 10000
    out = run.finish()
    assert "(boot:0)> stopped in time=true" in out and "(boot:0)> sending=false" in out, out


if __name__ == "__main__":
    orvtest.run_cases([slow_small_pipe, reader_goes_and_another_comes, reader_goes_for_good], prefix="orv-fifo-")
