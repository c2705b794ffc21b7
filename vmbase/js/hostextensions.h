// What the layers above the script host add to every task: the script
// classes and modules, the two plug-in global functions, the per-task plug-in
// environment and the stack tools handed to plug-in libraries. The program
// sets them once, before the first task; a slot left empty is skipped.
#pragma once
#include "duktape.h"

class IPobaltineEnv;
class JSTask;
class StackTools;
struct ScriptInstallation;

struct HostExtensions {
    // Build the class holders and install the module wrappers, in table order.
    void (*installClasses)(JSTask* task, duk_context* ctx, ScriptInstallation& out) = nullptr;
    void (*installModules)(JSTask* task, duk_context* ctx, ScriptInstallation& out) = nullptr;
    // The global functions "loadPluginLib" and "ImportObject".
    duk_c_function loadPluginLib = nullptr;
    duk_c_function importObject = nullptr;
    // A new plug-in environment for a task's heap, owned by the task.
    IPobaltineEnv* (*makePluginEnv)(duk_context* heap) = nullptr;
    // The stack tools of the process, kept to its end.
    StackTools* stackTools = nullptr;
};

void set_host_extensions(const HostExtensions& extensions);
const HostExtensions& host_extensions();
