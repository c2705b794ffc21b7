// Objects are finalised when they are released, not only at the task end.
loadPluginLib("plugins/", "libtestplugin");
ImportObject("libtestplugin", "PlugDsp");
for (var i = 0; i < 3; i++) {
    var d = new PlugDsp();
    print("made " + d.self());
    d = null;
    Duktape.gc();
    print("released " + i);
}
