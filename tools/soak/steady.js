// The steady consumer of the churn soak: steady.js <radio query>
//
// Opens the test radio, wires it through a Hub into the named queue
// "soaksteady", starts the stream and reads every block. The radio sends its
// counter signal (tests/simradio/README.md), whose first and last samples give
// each block's place in the stream, so a block that never arrived shows as a
// gap. Once a second it prints the totals as one line
//     steady blocks=B samples=N lost=L lostsamples=S gaps=G ends=E bad=X rate=R
// (lost: blocks missing in the gaps; ends: ends of the device's stream;
// bad: blocks whose samples do not run on; rate: the last block's sample
// rate). Tells the conductor the hub's id
// and the radio's key through its mailbox "soak".
rename("steady");
var radio = Soapy.makeDevice({query: argv(0)});
if (!radio) {
    MBoxPost("soak", "failed the radio cannot be opened");
    exit();
}
// The radio layer opens the device at a rate of its own choice.
if (!radio.setRxSampleRate(2400000)) {
    MBoxPost("soak", "failed the radio does not take 2.4 Msps");
    exit();
}
var hub = new Hub();
if (!hub.setInput(radio)) {
    MBoxPost("soak", "failed the hub takes no radio input");
    exit();
}
// Wired by this task, the port's queue carries its name: a block dropped
// for it is reported as "outQueue <<Samples:steady>> full".
var queue = Queues.create("soaksteady");
hub.addOutput(queue);
hub.start();
MBoxPost("soak", "ready\t" + hub.getID() + "\t" + radio.getKey());

var WRAP = 1073741824;  // the counter runs modulo 2^30 (I + 32768 Q)
var one = new Float32Array(2);
var expect = -1;
var blocks = 0, samples = 0, lost = 0, lostSamples = 0, gaps = 0, ends = 0, bad = 0, rate = 0;
var nextReport = timestamp() + 1000;

function sampleIndex(iq, i) {
    iq.getSamples(i, one);
    return one[0] + 32768 * one[1];
}

while (true) {
    var iq = queue.dequeue(true);
    var len = iq.getLength();
    if (len == 0) {
        // The device's stream ended: nobody else restarts it.
        ends++;
        hub.start();
    } else {
        var first = sampleIndex(iq, 0);
        if (sampleIndex(iq, len - 1) != (first + len - 1) % WRAP) bad++;
        if (expect >= 0 && first != expect) {
            var missing = (first - expect + WRAP) % WRAP;
            gaps++;
            lostSamples += missing;
            lost += Math.ceil(missing / len);
        }
        expect = (first + len) % WRAP;
        blocks++;
        samples += len;
        rate = iq.getSampleRate();
    }
    iq = null;
    var now = timestamp();
    if (now >= nextReport) {
        print("steady blocks=" + blocks + " samples=" + samples + " lost=" + lost + " lostsamples=" + lostSamples +
              " gaps=" + gaps + " ends=" + ends + " bad=" + bad + " rate=" + rate);
        nextReport = now + 1000;
    }
}
