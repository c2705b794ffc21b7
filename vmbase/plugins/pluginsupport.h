// What the plug-in layer adds to every task: the plug-in global functions,
// the per-task plug-in environment and the process's stack tools.
#pragma once
#include "js/hostextensions.h"

void install_plugin_support(HostExtensions& extensions);
