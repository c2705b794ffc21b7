// Opening receivers through the Soapy module and finding them by key.
var q = "driver=simradio,hw_serial=JS1";
var a = Soapy.makeDevice({query: q});
print("key " + a.getKey() + " valid " + a.isValid() + " available " + a.isAvailable());
var b = Soapy.makeDevice({query: q});
print("same device " + (a.getKey() == b.getKey()) + " " + b.isValid());
var n = Soapy.makeDevice({query: "driver=simradio,hw_serial=JS2", device_name: "myrx"});
print("named " + n.getKey());
var again = Soapy.makeDevice({query: "driver=simradio,hw_serial=JS3", device_id: "myrx"});
print("name taken " + again.getKey());
var byKey = new JSRadio("myrx");
print("by key " + byKey.isValid() + " " + byKey.getKey());
var unknown = new JSRadio("nothing-registered");
print("unknown " + unknown.isValid() + " [" + unknown.getKey() + "]");
var bad = Soapy.makeDevice({query: "driver=simradio,fail_open=1"});
print("bad " + bad);
print(Soapy.makeDevice() + " " + Soapy.makeDevice({}) + " " + Soapy.makeDevice("driver=simradio"));
try {
    JSRadio("x");
} catch (e) {
    print("without new: " + (e instanceof TypeError));
}
print("flag " + Soapy.FLAG_VERSION);
// A second task opens the same receiver: it gets the registered device.
waitTask(createTask("open_worker.js", q));
