// The "System" module: working directory, programs, tasks, mounts, disk
// space, named FIFOs, network interfaces and the GPS fix.
#pragma once
#include "js/binding.h"

class DUKSystemWrapper : public js::ModuleWrapper {
public:
    static constexpr const char* kRecordName = "DUKSystemWrapper";
    explicit DUKSystemWrapper(JSTask* task) : js::ModuleWrapper(task) {}
    const js::ModuleDef& moduleDef() const override;
};

duk_ret_t system_cwd(duk_context* ctx);
duk_ret_t system_exec(duk_context* ctx);
duk_ret_t system_ps(duk_context* ctx);
duk_ret_t system_kill(duk_context* ctx);
duk_ret_t system_isMounted(duk_context* ctx);
duk_ret_t system_getFreeSpace(duk_context* ctx);
duk_ret_t system_mkFifo(duk_context* ctx);
duk_ret_t system_nics(duk_context* ctx);
duk_ret_t system_GPSAvail(duk_context* ctx);
duk_ret_t system_GPSInfos(duk_context* ctx);
