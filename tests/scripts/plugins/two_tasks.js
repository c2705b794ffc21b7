// Task A imports a class; task B imports it afterwards and gets it too.
print("A load = " + loadPluginLib("plugins/", "libtestplugin"));
print("A import = " + ImportObject("libtestplugin", "PlugCounter"));
var a = new PlugCounter();
print("A self = " + a.self());
print("A add = " + a.add(1));
var id = createTask("second_task.js");
waitTask(id);
print("A add after B = " + a.add(1));
print("A sees PlugDsp = " + typeof PlugDsp);
