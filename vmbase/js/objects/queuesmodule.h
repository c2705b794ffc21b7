// The "Queues" module: creates and deletes named sample queues.
#pragma once
#include "js/binding.h"

class DUKQueuesWrapper : public js::ModuleWrapper {
public:
    static constexpr const char* kRecordName = "DUKQueuesWrapper";
    explicit DUKQueuesWrapper(JSTask* task) : js::ModuleWrapper(task) {}
    const js::ModuleDef& moduleDef() const override;
};
