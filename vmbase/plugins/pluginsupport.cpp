#include "plugins/pluginsupport.h"

#include "plugins/pluginfunctions.h"
#include "plugins/pobaltineenv.h"
#include "plugins/stacktools.h"

void install_plugin_support(HostExtensions& extensions) {
    extensions.loadPluginLib = js_loadPluginLib;
    extensions.importObject = js_ImportObject;
    extensions.makePluginEnv = [](duk_context* heap) -> IPobaltineEnv* { return new PobaltineEnv(heap); };
    // One object for the process, handed to every library; kept to the end.
    static StackTools* tools = new StackTools();
    extensions.stackTools = tools;
}
