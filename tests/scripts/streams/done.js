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

// Waits until the radio is free again after its stream ended (at most ms).
function waitAvailable(radio, ms) {
    var end = timestamp() + ms;
    while (!radio.isAvailable() && timestamp() < end) sleep(10);
}

// Waits until every task of the list waits in a dequeue (blocked: state 3; at most ms).
function waitBlocked(tids, ms) {
    var end = timestamp() + ms;
    while (timestamp() < end && System.ps().filter(function (p) {
        return tids.indexOf(p.tid) >= 0 && p.task_state == 3;
    }).length < tids.length) sleep(10);
}

// Adds the queue to the hub as an output until that is refused (at most ms):
// a hub whose deleted input nobody else holds ends once it finds the input
// empty. Answers the error, or null.
function refusedOutput(hub, queue, ms) {
    for (var end = timestamp() + ms; timestamp() < end; sleep(20)) {
        try {
            hub.addOutput(queue);
        } catch (e) {
            return e;
        }
    }
    return null;
}
