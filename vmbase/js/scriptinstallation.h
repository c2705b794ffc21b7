// What the task thread installed in a heap: the class holders and module
// wrappers, destroyed after the heap, wrappers first, in reverse order.
#pragma once
#include <vector>

#include "js/binding.h"
#include "js/jstaskhost.h"

struct ScriptInstallation : JSTaskInstallation {
    std::vector<js::ClassHolderBase*> holders;
    std::vector<js::ModuleWrapper*> wrappers;
    void destroy();
    ~ScriptInstallation() override { destroy(); }
};
