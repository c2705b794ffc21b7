#pragma once
#include "duktape.h"
// Plug-in functions of every script (placeholders until plug-ins land: null).
#define js_loadPluginLib nullptr
#define js_ImportObject nullptr
