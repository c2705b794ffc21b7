"""A WAV file that a queue writer is writing, when a signal ends the program
(SIGKILL, SIGTERM, SIGINT): python's wave and numpy read every block its
header names, and it names all whole blocks but the one being written."""
import os
import signal
import subprocess
import time
import wave

import numpy as np

import orvtest

BLOCK = 4096  # frames: 16,384 bytes of WAV a block
KINDS = 20  # blocks take the values (k % KINDS + 1) / 40

WRITER = r"""
var q = Queues.create("live");
print("writer=" + q.writeToFile("live.wav"));
var values = [];
for (var k = 0; k < %(kinds)d; k++) {
    var v = new Float32Array(2 * %(block)d);
    for (var i = 0; i < v.length; i += 2) { v[i] = (k + 1) / 40; v[i + 1] = -(k + 1) / 40; }
    values.push(v);
}
// A steady stream, bounded in case no signal comes.
for (var k = 0; k < 5000; k++) {
    var d = new IQData("b");
    d.setLength(%(block)d);
    d.setSamples(0, values[k %% %(kinds)d]);
    d.setSampleRate(48000);
    q.enqueue(d);
    sleep(2);
}
while (true) sleep(100);
"""


# A queue's recording keeps room in its header for RF64's 64-bit sizes (a
# 36-byte JUNK chunk).
HEADER = 80


def block_values(k):
    x = int(np.rint(np.float32((k % KINDS + 1) / 40) * np.float32(32768)))
    return np.array([x, -x] * BLOCK, "<i2")


def case(sig):
    def run(tmp):
        with open(os.path.join(tmp, "boot.js"), "w") as f:
            f.write(WRITER % {"block": BLOCK, "kinds": KINDS})
        path = os.path.join(tmp, "live.wav")
        proc = subprocess.Popen([orvtest.binary(), "-f", "boot.js"], cwd=tmp, env=orvtest.environment(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # Signalled once 30 blocks are in the file, while the stream goes on.
            deadline = time.time() + 120
            while time.time() < deadline and proc.poll() is None and \
                    (not os.path.exists(path) or os.path.getsize(path) < HEADER + 30 * BLOCK * 4):
                time.sleep(0.01)
            assert proc.poll() is None, "the program ended by itself (%d)" % proc.returncode
            assert os.path.getsize(path) >= HEADER + 30 * BLOCK * 4, "the writer did not write 30 blocks in 120 s"
            proc.send_signal(sig)
            status = proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        assert status == -sig, status
        size = os.path.getsize(path)
        with wave.open(path) as w:
            assert w.getnchannels() == 2 and w.getsampwidth() == 2 and w.getframerate() == 48000
            frames = w.getnframes()
            pcm = np.frombuffer(w.readframes(frames), "<i2")
        assert frames % BLOCK == 0 and frames >= 30 * BLOCK, (frames, size)
        # The header names the data written: all of it but a block being written.
        assert HEADER + frames * 4 <= size < HEADER + (frames + BLOCK) * 4, (frames, size)
        blocks = frames // BLOCK
        assert pcm.size == 2 * frames
        assert np.array_equal(pcm, np.concatenate([block_values(k) for k in range(blocks)]))
    run.__name__ = signal.Signals(sig).name
    return run


def main():
    orvtest.run_cases([case(signal.SIGKILL), case(signal.SIGTERM), case(signal.SIGINT)], prefix="orv-wavsig-")


if __name__ == "__main__":
    main()
