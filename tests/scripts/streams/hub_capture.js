// The script starts its own hub on a receiver and captures at once: the
// capture either runs before the stream takes the device or reads through
// the hub, and the script goes on to stop its stream.
var radio = Soapy.makeDevice({query: "driver=simradio,hw_serial=" + argv(0) + ",pace=realtime,rate=250000"});
var hub = new Hub();
hub.setInput(radio);
hub.addOutput(Queues.create("hc_" + argv(0)));
hub.start();
var iq = radio.Capture(100000);
print("capture " + (iq instanceof IQData ? iq.getLength() : "none"));
print("stop " + hub.stop());
