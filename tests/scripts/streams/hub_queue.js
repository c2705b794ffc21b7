load("done.js");
// A Hub fed from a named queue (a file feeder) feeds two named queues.
var qin = Queues.create("filein");
var hub = new Hub();
print("input " + hub.setInput(qin));
print("id " + hub.getID().length);
hub.addOutput(Queues.create("fo1"));
hub.addOutput(Queues.create("fo2"));
// A queue hub has no device: its starts and stops never block.
var ok = true;
for (var i = 0; i < 50; i++) ok = hub.start() && hub.stop() && ok;
print("control " + ok);
var t1 = createTask("consumer.js", "fo1", "100");
var t2 = createTask("consumer.js", "fo2", "100");
print("feed " + qin.ReadFromFile("counter.cf32", {block_size: 10000, sample_rate: 250000}));
waitDone(2, 60000);
// A named queue that is being written to a file is no input.
var w = Queues.create("written");
print("writer " + w.writeToFile("out.cf32"));
var h2 = new Hub();
print("input " + h2.setInput(w) + " " + h2.getID());
w.stop();
var h3 = new Hub("no such hub");
print("unknown " + h3.getID() + " " + h3.setInput(5));
