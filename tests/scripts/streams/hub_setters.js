// Start, retune, set the gain and the rate, stop: many times in a row, so
// that the setters meet the stream at every stage of its start.
var radio = Soapy.makeDevice({query: "driver=simradio,hw_serial=HSET1,pace=realtime,rate=1000000,mtu=4096"});
var hub = new Hub();
hub.setInput(radio);
var q = Queues.create("hs_out");
hub.addOutput(q);
var refused = 0;
for (var i = 0; i < 300; i++) {
    hub.start();
    if (!radio.setRxCenterFreq(100 + i / 1000)) refused++;
    if (!radio.setGain(10 + i % 20)) refused++;
    radio.setRxSampleRate(1000000);
    hub.stop();
    for (var k = 0; k < 20; k++) q.dequeue();
}
print("cycles 300 refused " + refused);
