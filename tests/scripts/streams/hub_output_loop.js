// Hubs over named queues that feed each other: an output that reaches the
// hub's own input through the outputs of other hubs is refused, so no block
// goes round for good; a chain that never comes back is taken.
var x = Queues.create("cyc_x"), y = Queues.create("cyc_y"), z = Queues.create("cyc_z");
var w = Queues.create("cyc_watch");
var a = new Hub(); a.setInput(x);
var b = new Hub(); b.setInput(y);
var c = new Hub(); c.setInput(z);
function wire(name, hub, queue) {
    try {
        hub.addOutput(queue);
        print(name + " taken");
    } catch (e) {
        print(name + " " + e);
    }
}
wire("x->y", a, y);
wire("y->x", b, x);
wire("y->z", b, z);
wire("z->x", c, x);
wire("z->y", c, y);
wire("x->w", a, w);
// One block into x reaches w once: the next block that w gets is the second.
function pass(n) {
    var iq = new IQData("x");
    iq.setLength(n);
    iq.setSampleRate(1000000);
    x.enqueue(iq);
    print("watch " + w.dequeue(true).getLength());
}
pass(1000);
pass(2000);
