#!/usr/bin/python3
"""Hubs whose named queues come and go: a deleted output leaves its hub and
its blocks are freed, and a queue hub whose input is deleted and held by
nobody ends its threads."""
import os
import re

import orvtest

HERE = os.path.dirname(os.path.abspath(__file__))

# A hub on a named queue with a steady consumer. A producer task puts
# numbered blocks of 131,072 samples (1 MiB) in the hub's input, never more
# than WINDOW ahead of what the steady consumer has taken, so that the
# consumer's queue (10 blocks) is never full however slowly it runs: a block
# it misses was lost by the hub. %(churn)d short tasks, %(wave)d at a time,
# each wire a named queue to the same hub from its own Hub object, take
# three blocks, delete the queue and end; then the producer ends the stream
# with a block numbered -1.
CHURN_BOOT = r"""
load("done.js");
var hub = new Hub();
hub.setInput(Queues.create("churn_in"));
hub.addOutput(Queues.create("steady"));
var steady = createTask("steady.js");
waitBlocked([steady], 10000);
var producer = createTask("producer.js");
var id = hub.getID();
function running(tids) {
    return System.ps().filter(function (p) { return tids.indexOf(p.tid) >= 0; }).length;
}
for (var n = 0; n < %(churn)d;) {
    var wave = [];
    for (var k = 0; k < %(wave)d && n < %(churn)d; k++, n++) wave.push(createTask("churn.js", id, "churn" + n));
    var end = timestamp() + 30000;
    while (running(wave) > 0 && timestamp() < end) sleep(10);
}
print("churned " + n);
new SharedMap("churn").store("stop", "yes");
waitDone(1, 60000);
"""

WINDOW = 4

PRODUCER = r"""
var input = Queues.create("churn_in", false), taken = Queues.create("taken");
var map = new SharedMap("churn");
var head = new Float32Array(2);
// The highest number that the steady consumer has taken.
var latest = -1;
for (var i = 0; ; i++) {
    // A block the hub lost is never taken, but those behind it are.
    while (i - latest > %(window)d) {
        taken.dequeue(true).getSamples(0, head);
        latest = Math.max(latest, head[0]);
    }
    var last = map.contains("stop");
    var iq = new IQData("b");
    iq.setLength(131072);
    iq.setSampleRate(1000000);
    head[0] = last ? -1 : i;
    iq.setSamples(0, head);
    input.enqueue(iq);
    if (last) break;
}
""" % {"window": WINDOW}

STEADY = r"""
var q = Queues.create("steady", false), taken = Queues.create("taken");
var head = new Float32Array(2);
var blocks = 0, gap = false;
for (;;) {
    var iq = q.dequeue(true);
    iq.getSamples(0, head);
    if (head[0] < 0) break;
    if (head[0] != blocks) gap = true;
    blocks = head[0] + 1;
    // Tells the producer which block was taken.
    var mark = new IQData("t");
    mark.setLength(1);
    mark.setSamples(0, head);
    taken.enqueue(mark);
}
// Tells the boot task (waitTask does not wait for a task blocked in dequeue).
Queues.create("done").enqueue(iq);
print("steady blocks=" + blocks + " gap=" + gap);
"""

CHURN_TASK = r"""
var h = new Hub(argv(0)), q = Queues.create(argv(1));
h.addOutput(q);
for (var i = 0; i < 3; i++) q.dequeue(true);
Queues.delete(argv(1));
"""


# AddressSanitizer keeps freed blocks in a quarantine of 256 MiB before it
# reuses them, so the peak grew with the number of 1 MiB blocks the stream
# had freed: 105-157 MiB more in the longer run with the churn, whatever the
# hub kept. Its runs here keep 16 MiB.
ASAN_QUARANTINE = "quarantine_size_mb=16"


def churn_run(tmp, churn):
    orvtest.write_files(tmp, {"boot.js": CHURN_BOOT % {"churn": churn, "wave": 3},
                              "churn.js": CHURN_TASK, "producer.js": PRODUCER, "steady.js": STEADY})
    env = None
    if orvtest.sanitizer() == "asan":
        env = {"ASAN_OPTIONS": ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), ASAN_QUARANTINE) if o)}
    res = orvtest.run_measured(["-f", "boot.js"], cwd=tmp, env=env, timeout=240)
    if res.status != 0:
        raise AssertionError("churn %d: exit status %d\n%s" % (churn, res.status, res.dump()))
    return res


def test_deleted_outputs_leave_the_hub(tmp):
    check = orvtest.Checks()
    base = churn_run(tmp, 0)
    churned = churn_run(tmp, 60)
    for res, churn in ((base, 0), (churned, 60)):
        out = res.lines()
        check("churned %d" % churn in out, "churn %d: every churn task ended" % churn, res)
        line = [l for l in out if l.startswith("steady blocks=")]
        m = re.match(r"steady blocks=(\d+) gap=(\w+)", line[0]) if line else None
        # The waves follow each other, and each of their tasks took three blocks.
        check(m and int(m.group(1)) >= churn and m.group(2) == "false",
              "churn %d: the steady consumer gets every block: %s" % (churn, line), res)
    # Each queue the hub kept would hold up to 10 blocks of 1 MiB: 600 MiB
    # for the 60. ThreadSanitizer keeps shadow memory of about twice every
    # byte the program touches, and its slower tasks leave more blocks in the
    # queues of the consumers that run: three times the margin there, still
    # far below what the kept queues cost. AddressSanitizer's quarantine and
    # the caches of its threads held 53-70 MiB more with the churn (eight runs
    # at once on a loaded machine; the normal build 27-31 MiB): twice the
    # margin there.
    margin = 100 * 1024 * {"tsan": 3, "asan": 2}.get(orvtest.sanitizer(), 1)
    grown = churned.peak_rss_kb - base.peak_rss_kb
    check(grown < margin, "peak RSS %d KiB with the churn, %d KiB without (margin %d KiB)" %
          (churned.peak_rss_kb, base.peak_rss_kb, margin), churned)
    check.done()


# A hub whose copies were made by helper threads, then 300 hubs whose input
# is deleted at once; what the hubs answer afterwards is what a hub without
# samples answers, and an output added to them is refused.
QUEUE_HUBS = r"""
load("done.js");
function threads() {
    var s = System.exec({command: "/bin/sh", args: ["-c", "grep '^Threads:' /proc/$PPID/status"]}).stdout;
    return parseInt(s.replace("Threads:", ""));
}
var base = threads();
var input = Queues.create("qh_in");
var h0 = new Hub();
h0.setInput(input);
var outs = [];
for (var i = 0; i < 3; i++) {
    outs.push(Queues.create("qh_out" + i));
    h0.addOutput(outs[i]);
}
var iq = new IQData("x");
iq.setLength(100000);
iq.setSampleRate(1000000);
input.enqueue(iq);
var got = [];
for (var i = 0; i < 3; i++) got.push(outs[i].dequeue(true).getLength());
print("copies " + got.join(","));
var id0 = h0.getID();
Queues.delete("qh_in");
for (var i = 0; i < 3; i++) Queues.delete("qh_out" + i);
input = null;
outs = null;
for (var i = 0; i < 300; i++) {
    var h = new Hub();
    h.setInput(Queues.create("qh" + i));
    Queues.delete("qh" + i);
}
var end = timestamp() + 20000;
while (threads() >= 60 && timestamp() < end) sleep(20);
var left = threads();
print("threads below 60 " + (left < 60) + " (" + left + ", " + base + " at the start)");
print("id " + (h.getID().length == 36));
var again = new Hub(id0);
print("found " + (again.getID() == id0));
var late = Queues.create("qh_late");
print("output " + refusedOutput(h, late, 20000));
print("output " + refusedOutput(again, late, 20000));
print("start " + h.start() + " stop " + h.stop());
try {
    again.setInput(Queues.create("qh_other"));
} catch (e) {
    print(e);
}
"""


def test_queue_hubs_without_input_end_their_threads(tmp):
    check = orvtest.Checks()
    orvtest.write_files(tmp, {"boot.js": QUEUE_HUBS})
    res = orvtest.run_bounded(["-f", "boot.js"], "queue hubs", cwd=tmp, deadline=120)
    out = res.lines()
    check(res.status == 0, "exit status %d" % res.status, res)
    for l in ["copies 100000,100000,100000", "id true", "found true", "start true stop true",
              "Runtime Error Hub::setInput() already has input configured"]:
        check(l in out, "line %r" % l, res)
    # An ended hub feeds nobody: an output added to it is refused.
    check(out.count("output Runtime Error Hub::addOutput() input queue deleted.") == 2,
          "addOutput on the ended hubs is refused", res)
    check(any(l.startswith("threads below 60 true") for l in out), "threads end with their hubs", res)
    check.done()


if __name__ == "__main__":
    orvtest.run_cases([test_deleted_outputs_leave_the_hub, test_queue_hubs_without_input_end_their_threads],
                      prefix="orv-hubchurn-", copy=[os.path.join(HERE, "done.js")])
