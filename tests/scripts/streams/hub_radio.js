load("done.js");
// A Hub fed from a receiver feeds two named queues, each read in its own task.
// bash tools/run-example.sh tests/scripts/streams/hub_radio.js runs it from the
// top folder; the test radio logs its calls on standard error.
var radio = Soapy.makeDevice({query: "driver=simradio,hw_serial=HUB1,pace=realtime,rate=250000,log=/dev/stderr"});
var hub = new Hub();
print("id " + hub.getID());
try {
    hub.addOutput(Queues.create("out1"));
} catch (e) {
    print(e);
}
print("input " + hub.setInput(radio));
print("id " + hub.getID() + " " + (hub.getID() == radio.getKey()));
var p1 = hub.addOutput(Queues.create("out1"));
var p2 = hub.addOutput(Queues.create("out2"));
print("ports " + p1.length + " " + p2.length + " " + (p1 != p2));
var t1 = createTask("consumer.js", "out1", "8", hub.getID());
var t2 = createTask("consumer.js", "out2", "8");
// Started once both consumers wait for blocks.
waitBlocked([t1, t2], 10000);
print("start " + hub.start());
waitDone(2, 60000);
print("stop " + hub.stop());
waitAvailable(radio, 10000);
print("available " + radio.isAvailable());
