// Started by sharedmap.js: reads and changes what the boot task stored.
var m = new SharedMap("cfg");
var v = m.load("k");
v.a = 99;
m.store("from_peer", {seen: v, keys: m.keys()});
