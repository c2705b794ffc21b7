// The tables of script classes and modules that every task installs.
#pragma once
#include <vector>

#include "duktape.h"
#include "js/hostextensions.h"
#include "js/scriptinstallation.h"

class JSTask;

// Builds the holder of every script class, in the order of the class table.
void install_script_classes(JSTask* task, duk_context* ctx, ScriptInstallation& out);
// Creates and installs the wrapper of every script module, in table order.
void install_script_modules(JSTask* task, duk_context* ctx, ScriptInstallation& out);

// Names of the installed classes and modules, in installation order.
std::vector<const char*> script_class_names();
std::vector<const char*> script_module_names();

// Puts the two install functions into the host's extensions.
void install_script_tables(HostExtensions& extensions);
