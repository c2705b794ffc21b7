#pragma once
#include "duktape.h"
// Plug-in functions of every script.
// loadPluginLib(dir, name) -> bool: loads dir + name + ".so" and lists its classes.
duk_ret_t js_loadPluginLib(duk_context* ctx);
// ImportObject(library, className) -> bool: defines the class in this task's heap.
duk_ret_t js_ImportObject(duk_context* ctx);
