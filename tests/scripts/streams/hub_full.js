load("done.js");
// A consumer that does not read: its queue fills and blocks are dropped with
// the message, while the other consumer goes on without gap.
var radio = Soapy.makeDevice({query: "driver=simradio,hw_serial=FULL1,pace=realtime,rate=250000"});
var hub = new Hub();
hub.setInput(radio);
hub.addOutput(Queues.create("reader"));
hub.addOutput(Queues.create("sleeper"));
var t = createTask("consumer.js", "reader", "14");
waitBlocked([t], 10000);
hub.start();
waitDone(1, 60000);
hub.stop();
