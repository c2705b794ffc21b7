// Captures while the script's own hub streams from the receiver: a plain
// and a sub-band capture read through the hub; a multi-frequency capture
// cannot, and gives up after a while. The script then stops its stream.
var radio = Soapy.makeDevice({query: "driver=simradio,hw_serial=BUSY1,pace=realtime,log=busy1.log"});
var hub = new Hub();
hub.setInput(radio);
hub.addOutput(Queues.create("bc_out"));
hub.start();
for (var i = 0; i < 500 && radio.isAvailable(); i++) sleep(10);
print("streaming " + !radio.isAvailable());
var iq = radio.Capture(100000);
print("capture " + (iq instanceof IQData ? iq.getLength() + " " + iq.getSampleRate() : "none"));
var sub = radio.captureSubBand(1000, 20000, 50000);
print("subband " + (sub instanceof IQData ? sub.getLength() + " " + sub.getSampleRate() + " " +
                    sub.getCenterFrequency() : "none"));
var m = radio.multiCapture([{center_freq_mhz: 145, samples: 5000}]);
print("multi " + m);
print("stop " + hub.stop());
for (var i = 0; i < 500 && !radio.isAvailable(); i++) sleep(10);
print("available " + radio.isAvailable());
var a = radio.multiCapture([{center_freq_mhz: 145, samples: 5000}]);
print("multi idle " + a.length);
