// Queue hubs of the churn soak, made and dropped: queuehubs.js <name> <count>
// Each hub reads a named queue that is deleted right after; nothing can
// reach the hub any more.
var base = argv(0);
var count = parseInt(argv(1));
for (var i = 0; i < count; i++) {
    var n = base + "_" + i;
    var h = new Hub();
    h.setInput(Queues.create(n));
    Queues.delete(n);
}
