// A consumer that is behind still gets the end of each stream: a Hub feeds
// two named queues from the test radio, whose stream fails after 30 reads.
// One queue is followed at once; the other is read only after two streams
// have ended, its queue full since the first. boot.js sets SLOW_FIRST (the
// slow queue is the hub's first output) and SERIAL.
load("counter.js");
var radio = Soapy.makeDevice({
    query: "driver=simradio,hw_serial=" + SERIAL + ",pace=realtime,rate=1000000,error_after=30"});
var slow = Queues.create("slow");
var watch = Queues.create("watch");
var hub = new Hub();
print("input " + hub.setInput(radio));
if (SLOW_FIRST) {
    hub.addOutput(slow);
    hub.addOutput(watch);
} else {
    hub.addOutput(watch);
    hub.addOutput(slow);
}
// Blocks until the end: their count and the counter of the last sample.
function follow(q) {
    var n = 0, last = -1;
    for (;;) {
        var iq = q.dequeue(true);
        if (iq.getLength() == 0) return n + " " + last;
        n++;
        last = counterSpan(iq)[1];
    }
}
for (var s = 1; s <= 2; s++) {
    print("start " + hub.start());
    print("watched" + s + " " + follow(watch));
}
var firsts = [];
for (;;) {
    var iq = slow.dequeue(true);
    if (iq.getLength() == 0) break;
    firsts.push(counterSpan(iq)[0]);
}
print("slow " + firsts.join(","));
// The second stream ended while the queue was still full: its end follows.
print("then " + slow.dequeue(true).getLength());
