// A library that is not a plug-in: it has "setTools" but no "GetPluginFactory".
#include <cstdio>

#include "plugins/pluginapi.h"

extern "C" void setTools(StackTools* tools) {
    printf("[nofactory] setTools called\n");
    fflush(stdout);
}
