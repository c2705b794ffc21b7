// Reads blocks of the counter signal from a named queue and reports whether
// they follow each other without gap: consumer.js <queue> <blocks> [hub id]
var name = argv(0);
var wanted = parseInt(argv(1));
var q = Queues.create(name, false);
if (argc() > 2) {
    // A second handle on the hub of another task shares it.
    var h = new Hub(argv(2));
    print(name + " hub " + (h.getID() == argv(2)));
    try {
        h.setInput(q);
    } catch (e) {
        print(name + " " + e);
    }
}
var expect = -1;
var gap = false;
var firsts = [];
var rates = {};
var last = null;
while (firsts.length < wanted) {
    var iq = q.dequeue(true);
    var len = iq.getLength();
    if (len == 0) break;
    last = iq;
    var buf = new Float32Array(2 * len);
    iq.getSamples(0, buf);
    var k0 = buf[0] + 32768 * buf[1];
    var k1 = buf[2 * len - 2] + 32768 * buf[2 * len - 1];
    if (k1 != k0 + len - 1) gap = true;
    if (expect >= 0 && k0 != expect) gap = true;
    expect = k0 + len;
    firsts.push(k0);
    rates[iq.getSampleRate()] = 1;
}
// Tells the boot task (waitTask does not wait for a task blocked in dequeue).
if (last) Queues.create("done").enqueue(last);
print(name + " blocks=" + firsts.length + " gap=" + gap + " rates=" + Object.keys(rates).join(",") +
      " firsts=" + firsts.join(","));
