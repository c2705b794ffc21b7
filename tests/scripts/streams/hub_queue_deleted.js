load("done.js");
// Queues.delete of a Hub's input and of an output while blocks flow: a
// deleted output leaves the hub at the next block and a deleted input that
// the script still holds is read on, so the hub's threads never touch a
// destroyed queue, and a new queue of the same name is a queue of its own.
// Once nobody holds the deleted input the hub ends, and an output added then
// is refused. The hub's input is never one of its outputs.
var input = Queues.create("hqd_in");
var hub = new Hub();
print("input " + hub.setInput(input));
try {
    hub.addOutput(input);
} catch (e) {
    print(e);
}
// The first port gets each block after the copies for the others are
// pushed: a block taken from "watch" has reached "out" too.
var watch = Queues.create("hqd_watch");
hub.addOutput(watch);
hub.addOutput(Queues.create("hqd_out"));
function pass(what) {
    // A block moves into the queue it is enqueued in.
    var iq = new IQData("x");
    iq.setLength(1000);
    iq.setSampleRate(1000000);
    input.enqueue(iq);
    print(what + " " + watch.dequeue(true).getLength());
}
pass("before");
print("deleted out " + Queues.delete("hqd_out"));
// Nothing but the hub holds the deleted output now.
Duktape.gc();
for (var i = 0; i < 3; i++) pass("after " + i);
print("deleted in " + Queues.delete("hqd_in"));
Duktape.gc();
pass("input gone");
var again = Queues.create("hqd_out", true);
print("new queue empty " + (again.dequeue().getLength() == 0));
// Nobody holds the deleted input now: the hub ends once it finds it empty.
var late = Queues.create("hqd_late");
input = null;
Duktape.gc();
print("after the end: " + refusedOutput(hub, late, 30000));
