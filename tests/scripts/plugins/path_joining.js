// The path is dir + name + ".so", without a separator of its own.
print("no slash = " + loadPluginLib("./plugins", "libtestplugin"));
print("no slash, missing = " + loadPluginLib("./plugins", "libnofactory"));
print("slash = " + loadPluginLib("plugins/", "libtestplugin"));
