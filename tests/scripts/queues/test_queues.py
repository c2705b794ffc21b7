"""Named queues between tasks: file feeds, a two-task file-to-queue-to-file
copy, a waiting dequeue and a writer that runs until the end block."""
import os
import subprocess

import numpy as np

import orvtest


FEED = r"""
function drain(q) {
    var out = [];
    for (;;) {
        var d = q.dequeue(true);
        out.push(d.getLength() + "@" + d.getSampleRate() + "/" + Math.round(d.getCenterFrequency() * 1e6));
        if (d.getLength() == 0) break;
    }
    return out.join(" ");
}
var q = Queues.create("feed");
print("start=" + q.ReadFromFile("in.cf32", {}) + " file=" + q.isFromFile() + " again=" + q.ReadFromFile("in.cf32") +
      " write=" + q.writeToFile("x.cs16"));
print(drain(q));
for (var i = 0; i < 500 && q.isFromFile(); i++) sleep(10);
print("file=" + q.isFromFile());
print("start=" + q.ReadFromFile("in.cf32"));
print(drain(q));
for (var i = 0; i < 500 && q.isFromFile(); i++) sleep(10);
q.ReadFromFile("in.cf32", {block_size: 50000, sample_rate: 2.5e6, center_freq: 433.92e6});
print(drain(q));
for (var i = 0; i < 500 && q.isFromFile(); i++) sleep(10);
q.ReadFromFile("st.wav");
print(drain(q));
for (var i = 0; i < 500 && q.isFromFile(); i++) sleep(10);
q.ReadFromFile("p.cs16");
var d = q.dequeue(true);
var b = new Float32Array(2);
d.getSamples(0, b);
print("cs16=" + b[0].toFixed(3) + "," + b[1].toFixed(3));
q.stop();
print("stopped file=" + q.isFromFile() + " mono=" + q.ReadFromFile("mono.wav") + " empty=" + q.ReadFromFile("e.cf32"));
"""

BOOT_COPY = r"""
var out = Queues.create("copy-out");
var ack = Queues.create("copy-ack");
print("writer=" + out.writeToFile("out.cf32"));
var f = createTask("feeder.js", "in.cf32");
var m = createTask("mover.js");
var done = ack.dequeue(true);
for (var i = 0; i < 1000 && out.isSendingToFile(); i++) sleep(10);
print("moved=" + done.getLength() + " sending=" + out.isSendingToFile());
"""

FEEDER = r"""
var q = Queues.create("copy-in");
print("feed=" + q.ReadFromFile(argv(0), {block_size: 10000}));
for (var i = 0; i < 3000 && q.isFromFile(); i++) sleep(10);
"""

MOVER = r"""
var inq = Queues.create("copy-in");
var out = Queues.create("copy-out");
var n = 0;
for (;;) {
    var d = inq.dequeue(true);
    var len = d.getLength();
    out.enqueue(d);
    if (len == 0) break;
    n++;
}
// The end of a handle stops the worker of its queue: wait for the writer.
for (var i = 0; i < 3000 && out.isSendingToFile(); i++) sleep(10);
var r = new IQData("n");
r.setLength(n);
Queues.create("copy-ack").enqueue(r);
"""

WAIT_BOOT = r"""
var q = Queues.create("wait-q");
var ack = Queues.create("wait-ack");
var waiter = createTask("waiter.js");
// Enqueued once the waiter waits in its dequeue (blocked: state 3).
var t = timestamp();
while (timestamp() - t < 10000 &&
       System.ps().filter(function (p) { return p.tid == waiter && p.task_state == 3; }).length == 0) sleep(10);
var d = new IQData("w");
d.setLength(1000);
print("enqueue=" + q.enqueue(d) + " left=" + d.getLength());
print("waiter=" + ack.dequeue(true).getLength());
print("writer=" + q.writeToFile("w.cs8") + " sending=" + q.isSendingToFile() +
      " busy file=" + q.ReadFromFile("w.cf32") + " busy write=" + q.writeToFile("y.cs8"));
d.setLength(10);
q.enqueue(d);
var end = new IQData("end");
end.setLength(0);
q.enqueue(end);
for (var i = 0; i < 500 && q.isSendingToFile(); i++) sleep(10);
print("sending=" + q.isSendingToFile());
"""

WAITER = r"""
var q = Queues.create("wait-q");
var d = q.dequeue(true);
// The end of a handle stops the worker of its queue: let it go before the
// other task starts its writer.
q = null;
var r = new IQData("r");
r.setLength(d.getLength());
Queues.create("wait-ack").enqueue(r);
"""


def test_feed(tmp):
    x = np.arange(150000, dtype=np.float32)
    np.stack([x, -x], axis=1).astype("<f4").tofile(os.path.join(tmp, "in.cf32"))
    np.array([2047, -2047], "<i2").tofile(os.path.join(tmp, "p.cs16"))
    open(os.path.join(tmp, "e.cf32"), "wb").close()
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", os.path.join(tmp, "st.wav"), "synth", "1",
                    "sine", "300"], check=True)
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", os.path.join(tmp, "mono.wav"), "synth", "0.1",
                    "sine", "300"], check=True)
    r = orvtest.run_files(tmp, {"boot.js": FEED}, "file feeds", deadline=120)
    got = r.lines("boot:0")
    want = [
        "start=true file=true again=false write=false",
        "65536@1000000/0 65536@1000000/0 18928@1000000/0 0@0/0",
        "file=false",
        "start=true",
        "65536@0/0 65536@0/0 18928@0/0 0@0/0",
        "50000@2500000/433920000 50000@2500000/433920000 50000@2500000/433920000 0@0/0",
        "48000@48000/0 0@0/0",
        "cs16=1.000,-1.000",
        "stopped file=false mono=false empty=false",
    ]
    assert got == want, "\n".join(got)


def test_copy(tmp):
    data = np.random.default_rng(5).standard_normal(2 * 1000003).astype("<f4")
    data.tofile(os.path.join(tmp, "in.cf32"))
    r = orvtest.run_files(tmp, {"boot.js": BOOT_COPY, "feeder.js": FEEDER, "mover.js": MOVER}, "copy", deadline=120)
    assert r.lines("boot:0") == ["writer=true", "moved=101 sending=false"], r.out
    with open(os.path.join(tmp, "in.cf32"), "rb") as a, open(os.path.join(tmp, "out.cf32"), "rb") as b:
        assert a.read() == b.read(), "copy differs"


def test_wait(tmp):
    r = orvtest.run_files(tmp, {"boot.js": WAIT_BOOT, "waiter.js": WAITER}, "waiting dequeue", deadline=120)
    assert r.lines("boot:0") == ["enqueue=true left=0", "waiter=1000",
                        "writer=true sending=true busy file=false busy write=false", "sending=false"], r.out
    assert os.path.getsize(os.path.join(tmp, "w.cs8")) == 20


if __name__ == "__main__":
    orvtest.run_cases([test_feed, test_copy, test_wait], prefix="orv-queues-")
