// The counter signal of the test radio through a Hub into a named queue whose
// writer fills a file. A second output of the hub lets the script follow the
// stream: once it has seen enough blocks the hub is stopped, and the end of
// the stream closes the file.
var radio = Soapy.makeDevice({query: "driver=simradio,hw_serial=TOFILE1,pace=realtime"});
print("rate " + radio.setRxSampleRate(250000));
var toFile = Queues.create("tofile");
var watch = Queues.create("watch");
print("writer " + toFile.writeToFile("counter.cf32"));
var hub = new Hub();
print("input " + hub.setInput(radio));
hub.addOutput(toFile);
hub.addOutput(watch);
print("start " + hub.start());

var wanted = 8;
var firsts = [];
var lengths = {};
var one = new Float32Array(2);
var end = timestamp() + 60000;
while (firsts.length < wanted && timestamp() < end) {
    var iq = watch.dequeue();
    var len = iq.getLength();
    if (len == 0) {
        sleep(10);
        continue;
    }
    iq.getSamples(0, one);
    firsts.push(one[0] + 32768 * one[1]);
    lengths[len] = 1;
}
print("stop " + hub.stop());
while (toFile.isSendingToFile() && timestamp() < end) sleep(10);
print("closed " + !toFile.isSendingToFile());
print("watched " + firsts.join(","));
print("lengths " + Object.keys(lengths).join(","));
