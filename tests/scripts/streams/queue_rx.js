// A named queue fed from a receiver; a capture of another task object while
// the device streams reads from the stream; a retune while streaming.
load("done.js");
var radio = Soapy.makeDevice({query: "driver=simradio,hw_serial=QRX1,pace=realtime,rate=1000000,log=qrx1.log"});
var q = Queues.create("rx");
print("start " + q.ReadFromRx(radio, {frequency: 433.92, sample_rate: 250000}));
print("fromRx " + q.isFromRx());
print("again " + q.ReadFromRx(radio));
print("bad " + q.ReadFromRx(q) + " " + q.ReadFromRx(radio, 5));
var iq = q.dequeue(true);
print("block " + iq.getLength() + " " + iq.getSampleRate() + " " + iq.getCenterFrequency());
print("busy " + !radio.isAvailable());
var other = new JSRadio(radio.getKey());
var cap = other.Capture(100000);
print("capture " + cap.getLength() + " " + cap.getSampleRate() + " " + cap.getCenterFrequency());
print("retune " + radio.setRxCenterFreq(145.8));
var seen = false;
for (var i = 0; i < 12 && !seen; i++) {
    seen = q.dequeue(true).getCenterFrequency() == 145.8;
}
print("retuned " + seen);
print("stop " + q.stop());
print("fromRx " + q.isFromRx());
waitAvailable(radio, 10000);
print("available " + radio.isAvailable());
var direct = radio.Capture(1000);
print("direct " + direct.getLength());
