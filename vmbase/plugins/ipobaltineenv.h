// The per-task environment as plug-ins see it.
#pragma once
#include "duktape.h"

class IPobaltineEnv {
public:
    // The "THIS_REFPTR" pointer of the current this when className is not a
    // registered plug-in class; null otherwise (plug-in objects: use
    // StackTools::getThisPointer).
    virtual void* getThisPointer(const char* className) = 0;
    // Stores a non-null pointer as "THIS_REFPTR" on the current this.
    virtual void setThisPointer(void* ptr) = 0;
    // Adds a native function under name to the object just below the top of
    // the stack (the prototype, during PluginClass::registerMethods). Without
    // varargs the function receives no arguments.
    virtual void addMethod(const char* name, duk_c_function fn, bool varargs) = 0;
    virtual ~IPobaltineEnv() = default;
};
