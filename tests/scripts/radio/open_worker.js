var r = Soapy.makeDevice({query: argv(0)});
print("worker key " + r.getKey() + " valid " + r.isValid());
var k = new JSRadio("SimRadio:JS1");
print("worker by key " + k.getKey());
