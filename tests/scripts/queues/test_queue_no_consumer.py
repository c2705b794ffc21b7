"""An enqueue to a queue that nobody empties any more (its writer stopped
with q.stop(), or ended at a write that failed) answers false at once and
keeps nothing: the IQData keeps its block; so does one that waits for room
when the writer is stopped. A new writer takes blocks again."""
import os

import orvtest

SCRIPT = r"""
var q = Queues.create("nq");
function block() { var d = new IQData("b"); d.setLength(1000); d.setSampleRate(48000); return d; }
print("writer " + q.writeToFile(PATH));
%(end_writer)s
print("sending " + q.isSendingToFile());
// More than the queue's 10 places: a wait for room would never end.
var answers = "", kept = 0, t = timestamp();
for (var i = 0; i < 25; i++) {
    var d = block();
    answers += q.enqueue(d) ? "1" : "0";
    if (d.getLength() == 1000) kept++;
}
print("answers " + answers + " kept " + kept + " quick " + (timestamp() - t < 20000));
print("again " + q.writeToFile("again.cf32") + " " + q.enqueue(block()));
q.stop();
"""

# The writer takes a block, then q.stop() ends it.
STOPPED = r"""
var first = block();
print("first " + q.enqueue(first));
var t0 = timestamp();
while (IO.getfsize(PATH) < 8000 && timestamp() - t0 < 60000) sleep(5);
print("stop " + q.stop());
"""

# The writer's first write fails (the file is /dev/full) and ends it.
FAILED = r"""
print("first " + q.enqueue(block()));
var t0 = timestamp();
while (q.isSendingToFile() && timestamp() - t0 < 60000) sleep(5);
"""


# An enqueue that waits for room (the writer waits for a reader of its FIFO)
# when another task stops the queue.
WAITING = r"""
var q = Queues.create("nq");
function block() { var d = new IQData("b"); d.setLength(1000); d.setSampleRate(48000); return d; }
MBoxCreate("boot");
print("writer " + q.writeToFile("pipe.cf32"));
var child = createTask("stopper.js");
MBoxPopWait("boot", 60000);
var answers = "", d;
for (var i = 0; i < 25; i++) {
    d = block();
    var ok = q.enqueue(d);
    answers += ok ? "1" : "0";
    if (!ok) break;
}
print("waited " + /^1+0$/.test(answers) + " kept " + d.getLength() + " sending " + q.isSendingToFile());
waitTask(child);
"""

# Stops the queue once the boot task waits in its enqueue (state 3).
STOPPER = r"""
MBoxPost("boot", "go");
var t = timestamp();
while (timestamp() - t < 60000 &&
       System.ps().filter(function (d) { return d.tid == 0 && d.task_state == 3; }).length == 0) sleep(5);
Queues.create("nq").stop();
"""


def no_consumer(tmp):
    c = orvtest.Checks()
    os.symlink("/dev/full", os.path.join(tmp, "full.cf32"))
    for what, path, end_writer in [("stopped", "out.cf32", STOPPED), ("failed", "full.cf32", FAILED)]:
        script = ('var PATH = "%s";\n' % path) + SCRIPT % {"end_writer": end_writer}
        r = orvtest.run_files(tmp, {"boot.js": script}, "enqueue after the writer %s" % what, deadline=120)
        c(r.value("writer") == "true" and r.value("first") == "true", "%s: the writer takes a block" % what, r)
        c(r.value("sending") == "false", "%s: the writer has ended" % what, r)
        c(r.value("answers") == "0" * 25 + " kept 25 quick true", "%s: every enqueue answers false at once and "
          "the blocks stay in their IQData" % what, r)
        c(r.value("again") == "true true", "%s: a new writer takes blocks again" % what, r)
    os.mkfifo(os.path.join(tmp, "pipe.cf32"))
    r = orvtest.run_files(tmp, {"boot.js": WAITING, "stopper.js": STOPPER}, "enqueue waiting at the stop",
                          deadline=120)
    c(r.value("writer") == "true", "waiting: the writer starts", r)
    c(r.value("waited") == "true kept 1000 sending false", "waiting: the stop ends the enqueue's wait with "
      "false, and the block stays in its IQData", r)
    c.done()


orvtest.run_cases([no_consumer], prefix="orv-queue-nc-")
