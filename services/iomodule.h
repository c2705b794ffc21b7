// The "IO" module: single-call file operations (write, append, read, rename,
// delete, size) whose relative names resolve against the task's script
// location, the HTTP, FTP and SFTP transfers, and hasGPIO.
#pragma once
#include <memory>
#include <vector>

#include "js/binding.h"

class DUKIOWrapper : public js::ModuleWrapper {
public:
    static constexpr const char* kRecordName = "DUKIOWrapper";
    explicit DUKIOWrapper(JSTask* task) : js::ModuleWrapper(task) {}
    const js::ModuleDef& moduleDef() const override;

private:
    // Buffers the module owns for its task, freed at the task's end.
    std::vector<std::unique_ptr<char[]>> m_buffers;
};
