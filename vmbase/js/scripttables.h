#pragma once
#include <vector>

#include "duktape.h"
#include "js/binding.h"

class JSTask;

// What a task installed: destroyed at its end, wrappers first, in reverse order.
struct ScriptInstallation {
    std::vector<js::ClassHolderBase*> holders;
    std::vector<js::ModuleWrapper*> wrappers;
    void destroy();
    ~ScriptInstallation() { destroy(); }
};

// Builds the holder of every script class, in the order of the class table.
void install_script_classes(JSTask* task, duk_context* ctx, ScriptInstallation& out);
// Creates and installs the wrapper of every script module, in table order.
void install_script_modules(JSTask* task, duk_context* ctx, ScriptInstallation& out);

// Names of the installed classes and modules, in installation order.
std::vector<const char*> script_class_names();
std::vector<const char*> script_module_names();
