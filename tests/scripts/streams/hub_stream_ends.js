// The ends of the streams of a Hub over the test radio, read by a consumer
// that keeps up, and the counter signal of the samples between them. boot.js
// sets QUERY (the radio's failure), STARTS, STOP_AFTER (blocks after which
// the stream is stopped; 0: it ends by itself) and WORKS (the file whose
// removal ends the radio's failure, or "").
load("counter.js");
var radio = Soapy.makeDevice({query: "driver=simradio,pace=realtime,rate=1000000," + QUERY});
var q = Queues.create("ends");
var hub = new Hub();
print("input " + hub.setInput(radio));
hub.addOutput(q);
var expect = -1;
var gaps = [];
for (var s = 0; s < STARTS; s++) {
    print("start " + hub.start());
    var lengths = [];
    for (;;) {
        var iq = q.dequeue(true);
        var len = iq.getLength();
        if (len == 0) break;
        var k = counterSpan(iq);
        if (k[1] != k[0] + len - 1) gaps.push("in block at " + k[0]);
        if (expect >= 0 && k[0] != expect) gaps.push(expect + "->" + k[0]);
        expect = k[0] + len;
        lengths.push(len);
        if (lengths.length == STOP_AFTER) hub.stop();
    }
    print("stream " + lengths.join(","));
}
// A stop to a device whose stream has ended: no stream ends with it.
hub.stop();
// The device takes its messages in order: an end that the stop caused would
// come ahead of the first block of the stream that a start after it begins,
// once the device works.
if (WORKS) IO.fdelete(WORKS);
print("start " + hub.start());
var extra = 0;
var first;
while ((first = q.dequeue(true)).getLength() == 0) extra++;
var k = counterSpan(first);
if (expect >= 0 && k[0] != expect) gaps.push(expect + "->" + k[0]);
hub.stop();
while (q.dequeue(true).getLength() != 0) {}
print("extra " + extra);
print("gaps " + (gaps.length ? gaps.join(" ") : "none"));
