// A plug-in object keeps a named queue while another task deletes its name and
// makes a new queue of the same name.
print("load = " + loadPluginLib("plugins/", "libtestplugin"));
print("import = " + ImportObject("libtestplugin", "PlugDsp"));
var d = new PlugDsp();
var block = d.tone(32, 3);
print("hold = " + d.hold("held-q"));
print("feed before = " + d.feed(block));
waitTask(createTask("held_queue_deleter.js"));
print("feed after = " + d.feed(block));
print("feed again = " + d.feed(block));
print("drain = " + d.drain());
print("new queue empty = " + d.receive("held-q"));
d.letGo();
print("drain after letGo = " + d.drain());
