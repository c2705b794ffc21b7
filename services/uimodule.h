// The "UI" module: the scripts' interface to a graphical display. This
// program has no display: every function answers at once without an effect,
// and hasGUI answers false so that scripts can tell.
#pragma once
#include "js/binding.h"

class DUKUIWrapper : public js::ModuleWrapper {
public:
    static constexpr const char* kRecordName = "DUKUIWrapper";
    explicit DUKUIWrapper(JSTask* task) : js::ModuleWrapper(task) {}
    const js::ModuleDef& moduleDef() const override;
};
