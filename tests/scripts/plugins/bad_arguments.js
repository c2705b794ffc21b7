// Argument checks of loadPluginLib and ImportObject.
function attempt(label, f) {
    try { print(label + " = " + f()); } catch (e) { print(label + " threw " + typeof e + " [" + e + "]"); }
}
attempt("loadPluginLib()", function () { return loadPluginLib(); });
attempt("loadPluginLib('plugins/')", function () { return loadPluginLib("plugins/"); });
attempt("loadPluginLib(1, 'libtestplugin')", function () { return loadPluginLib(1, "libtestplugin"); });
attempt("loadPluginLib('plugins/', {})", function () { return loadPluginLib("plugins/", {}); });
attempt("ImportObject()", function () { return ImportObject(); });
attempt("ImportObject('libtestplugin')", function () { return ImportObject("libtestplugin"); });
attempt("ImportObject('libtestplugin', 3)", function () { return ImportObject("libtestplugin", 3); });
attempt("ImportObject('nolib', 'PlugCounter')", function () { return ImportObject("nolib", "PlugCounter"); });
attempt("missing file", function () { return loadPluginLib("plugins/", "libmissing"); });
attempt("no GetPluginFactory", function () { return loadPluginLib("plugins/", "libnofactory"); });
attempt("ImportObject('libnofactory', 'PlugCounter')", function () { return ImportObject("libnofactory", "PlugCounter"); });
