// "SharedMap": stores shared by tasks, values as JSON copies, errors as thrown strings.
var s = new SharedMap("System");
print("version ", s.contains("VERSION"), " ", /^[0-9a-f]{7}$/.test(s.load("VERSION")),
      " in keys ", s.keys().indexOf("VERSION") >= 0);

var m = new SharedMap("cfg");
print("store ", m.store("k", {a: 1}));
var peer = createTask("sharedmap_peer.js");
waitTask(peer);
var t = timestamp();
while (!m.contains("from_peer") && timestamp() - t < 10000) sleep(10);
print("peer saw ", JSON.stringify(m.load("from_peer")), " stored still ", JSON.stringify(m.load("k")));
var copy = m.load("k");
copy.a = 5;
print("load is a copy ", m.load("k").a);
print("same store ", JSON.stringify(new SharedMap("cfg").load("k")), " other store ",
      JSON.stringify(new SharedMap("cfg2").keys()));

print("absent ", JSON.stringify(m.load("absent")), " ", typeof m.load("absent"));
var kinds = [["n", 5], ["s", "text"], ["b", false], ["z", null], ["arr", [1, [2]]]];
for (var i = 0; i < kinds.length; i++) m.store(kinds[i][0], kinds[i][1]);
print("kinds ", JSON.stringify(kinds.map(function (k) { return m.load(k[0]); })));
print("no JSON text ", m.store("u", undefined), m.store("f", function () {}), m.contains("u"), m.contains("f"));

var o = new SharedMap("order");
o.store("b", 1); o.store("a", 2); o.store("C", 3);
print("keys ", JSON.stringify(o.keys()));
print("clear ", o.clear("a"), " ", o.contains("a"), " clear absent ", o.clear("zz"), " ", JSON.stringify(o.keys()));

var errors = [
    function () { m.store(5, 1); }, function () { m.store("", 1); },
    function () { m.load(5); }, function () { m.load(""); },
    function () { m.contains({}); }, function () { m.contains(""); },
    function () { m.clear(""); },
];
for (var i = 0; i < errors.length; i++) {
    try { errors[i](); print("no error"); } catch (e) { print(typeof e, " [", e, "]"); }
}
try { m.clear(5); } catch (e) { print("clear type ", e instanceof TypeError); }
try { SharedMap("x"); } catch (e) { print("without new ", e instanceof TypeError); }

var none = [new SharedMap(), new SharedMap(5), new SharedMap({})];
for (var i = 0; i < none.length; i++) {
    var n = none[i];
    print("no store ", n.store("k", 1), n.load("k"), n.contains("k"), n.clear("k"), " ", JSON.stringify(n.keys()),
          " ", n.store(5, 1));
}
var fake = {}; fake.load = m.load;
print("foreign this ", fake.load("k"));
