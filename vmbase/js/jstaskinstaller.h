// The interface through which embedding code adds to every task's heap.
#pragma once
#include "duktape.h"

class JSTask;

// Adds to the heap of every new task (nothing implements it in this program).
class JSTaskInstaller {
public:
    virtual ~JSTaskInstaller() = default;
    virtual void install(JSTask* task, duk_context* heap) = 0;
};
