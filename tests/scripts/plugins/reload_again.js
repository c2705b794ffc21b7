// A name loaded, replaced by another library file and loaded again from the
// first file: the library is given its tools each time it comes back, and
// the methods of the class imported from it work.
print("load = " + loadPluginLib("plugins/", "libtestplugin"));
print("replace = " + loadPluginLib("./plugins", "libtestplugin"));
print("load again = " + loadPluginLib("plugins/", "libtestplugin"));
print("import = " + ImportObject("libtestplugin", "PlugCounter"));
var c = new PlugCounter();
print("add = " + c.add(2, 3));
print("addInt = " + c.addInt(4));
print("setLabel = " + c.setLabel("back"));
