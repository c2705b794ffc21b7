// Loading the same name again replaces the record; classes and objects made
// from the first library keep working.
print("first load = " + loadPluginLib("plugins/", "libtestplugin"));
print("import = " + ImportObject("libtestplugin", "PlugCounter"));
var a = new PlugCounter();
print("a.add = " + a.add(2));
// Another file under the same name: the first record is closed.
print("second load = " + loadPluginLib("./plugins", "libtestplugin"));
print("import again = " + ImportObject("libtestplugin", "PlugCounter"));
print("import PlugDsp = " + ImportObject("libtestplugin", "PlugDsp"));
var b = new PlugCounter();
print("a.add = " + a.add(3));
print("b.add = " + b.add(4));
print("dsp peak = " + new PlugDsp().peakBin(new PlugDsp().tone(32, 3)));
