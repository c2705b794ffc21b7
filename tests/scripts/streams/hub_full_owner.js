load("done.js");
// As hub_full.js, from a task of its own: the queues of its outputs carry
// the owner's name.
rename("hubowner");
var radio = Soapy.makeDevice({query: "driver=simradio,hw_serial=FULL2,pace=realtime,rate=250000"});
var hub = new Hub();
hub.setInput(radio);
hub.addOutput(Queues.create("reader2"));
hub.addOutput(Queues.create("sleeper2"));
var t = createTask("consumer.js", "reader2", "14");
hub.start();
waitDone(1, 60000);
hub.stop();
