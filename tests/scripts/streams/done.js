// Waits until n consumers have reported on the queue "done" (at most ms).
function waitDone(n, ms) {
    var done = Queues.create("done");
    var end = timestamp() + ms;
    while (n > 0 && timestamp() < end) {
        if (done.dequeue().getLength() > 0) n--;
        else sleep(20);
    }
    if (n > 0) print("consumers did not finish");
}
