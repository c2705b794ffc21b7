// A named queue fed from a receiver and emptied by a writer that appends every
// block to a file. First the writer is slower than the stream, until it has
// seen the stream jump three times (blocks lost while it lagged behind); then
// it writes at full speed until it has caught up with the feed and written a
// few more blocks, and stops the feed. Once caught up it no longer loses
// blocks, so every block lost lies before the last one written.
// The work runs in a task of its own, so that the feeder's port and its queue
// carry the task's name.
if (getTID() == 0) {
    createTask("slow_rx_writer.js");
} else {
    rename("slowwriter");
    var radio = Soapy.makeDevice({query: "driver=simradio,hw_serial=SLOW1,pace=realtime"});
    var q = Queues.create("slowrx");
    print("start " + q.ReadFromRx(radio, {sample_rate: 2000000}));
    var jumps = 0;
    var blocks = 0;
    var next = -1;
    var written = true;
    var one = new Float32Array(2);
    var end = timestamp() + 90000;

    // The next block, appended to the file; false when the queue is empty.
    function writeNext() {
        var iq = q.dequeue();
        var len = iq.getLength();
        if (len == 0) return false;
        iq.getSamples(0, one);
        var k0 = one[0] + 32768 * one[1];
        if (next >= 0 && k0 != next) jumps++;
        next = k0 + len;
        written = iq.appendToFile("slow.cf32") && written;
        blocks++;
        return true;
    }

    while (jumps < 3 && timestamp() < end) {
        if (!writeNext()) {
            sleep(5);
            continue;
        }
        // Slower than the stream: about five blocks a second against fifteen.
        sleep(150);
    }
    var slowJumps = jumps;
    var caughtUp = false;
    var after = 0;
    while ((!caughtUp || after < 8) && timestamp() < end) {
        if (!writeNext()) {
            caughtUp = true;
            sleep(5);
        } else if (caughtUp) {
            after++;
        }
    }
    print("jumps " + slowJumps + " " + jumps);
    print("caught up " + caughtUp + " " + after);
    print("written " + written + " " + blocks);
    print("stop " + q.stop());
    print("fromRx " + q.isFromRx());
    while (!radio.isAvailable() && timestamp() < end) sleep(10);
    print("available " + radio.isAvailable());
}
