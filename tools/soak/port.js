// A port task of the churn soak: port.js <hub id> <queue name>
// Adds a named queue as an output of the radio's hub, takes three blocks
// from it, deletes the queue and ends (or is killed on the way; the
// conductor then deletes the queue).
var hub = new Hub(argv(0));
var name = argv(1);
var q = Queues.create(name);
hub.addOutput(q);
for (var i = 0; i < 3; i++) q.dequeue(true);
Queues.delete(name);
