#include "js/systemmodule.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/diag.h"
#include "base/numbers.h"
#include "js/childprocess.h"
#include "js/heaproom.h"
#include "js/jstask.h"
#include "js/jstaskset.h"
#include "js/scriptvalues.h"
#include "js/vmsystem.h"

namespace {

const duk_function_list_entry kFunctions[] = {
    {"cwd", system_cwd, 1},
    {"exec", system_exec, 2},
    {"ps", system_ps, 0},
    {"kill", system_kill, 1},
    {"isMounted", system_isMounted, 1},
    {"getFreeSpace", system_getFreeSpace, DUK_VARARGS},
    {"mkFifo", system_mkFifo, 1},
    {"nics", system_nics, 0},
    {"GPSAvail", system_GPSAvail, 0},
    {"GPSInfos", system_GPSInfos, 0},
    {nullptr, nullptr, 0},
};

const js::ModuleDef kSystemDef{"System", DUKSystemWrapper::kRecordName, kFunctions};

// The longest program path exec builds.
constexpr size_t kMaxProgramPath = 4095;
// What exec keeps of each output: no task heap holds more.
constexpr size_t kMaxCapturedOutput = kSandboxBudget;

// What exec throws when the program's output does not fit in the task's heap.
constexpr const char* kOutputBeyondHeap = "System.exec() : the output does not fit in the task's heap";

// Whether the task's heap has room for exec's answer: an object with three
// properties, and the two texts up to their first zero byte.
bool room_for_result(duk_context* ctx, const JSTask* task, const std::string& out, const std::string& err) {
    if (!task) return true;
    const uint64_t need = js::kObjectHeapBytes + 3 * js::kPropertyHeapBytes + strlen(out.c_str()) + strlen(err.c_str());
    return js::heapRoom(ctx, task, need) >= need;
}

void push_exec_result(duk_context* ctx, bool ran, const std::string& out, const std::string& err) {
    duk_push_object(ctx);
    js::putBool(ctx, "exec", ran);
    // Each text ends at its first zero byte.
    js::putString(ctx, "stdout", out.c_str());
    js::putString(ctx, "stderr", err.c_str());
}

// The name argument at idx, every byte of it. False, with the function's
// message, when it holds a zero byte: the system would see a shorter, other
// name. The caller has made sure the value is a string.
bool name_arg(duk_context* ctx, duk_idx_t idx, const char* function, std::string* out) {
    if (js::argPath(ctx, idx, out)) return true;
    diag_err("System.%s() : the path holds a zero byte\n", function);
    return false;
}

// The text of a string property, every byte of it, or "" when it is absent
// or of another type. False, with exec's message, when the text holds a zero
// byte: the program would get another name or argument.
bool exec_text(duk_context* ctx, duk_idx_t obj, const char* key, std::string* out) {
    duk_get_prop_string(ctx, obj, key);
    const bool ok = !duk_is_string(ctx, -1) || js::argPath(ctx, -1, out);
    duk_pop(ctx);
    if (!ok) diag_err("System.exec() : %s holds a zero byte\n", key);
    return ok;
}

// What exec is asked to run.
struct ExecRequest {
    std::string path;               // the program, as execv gets it
    std::vector<std::string> args;  // the arguments after the path
};

// Reads the options of exec. False when there is nothing to run: no options
// object, no command, "args" that is not an array, a path that is too long,
// or a command, folder or argument that holds a zero byte.
bool read_exec_request(duk_context* ctx, ExecRequest& request) {
    if (!duk_is_object(ctx, 0)) return false;
    std::string command, workdir;
    if (!exec_text(ctx, 0, "command", &command) || !exec_text(ctx, 0, "workingdir", &workdir)) return false;
    duk_get_prop_string(ctx, 0, "args");
    bool argsOk = true;
    if (duk_is_array(ctx, -1)) {
        // Read element by element: a sparse array with a huge length stops at its first hole.
        duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n && argsOk; i++) {
            duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
            bool isString = duk_is_string(ctx, -1);
            if (isString) {
                std::string arg;
                argsOk = js::argWholeText(ctx, -1, &arg);
                if (argsOk)
                    request.args.push_back(std::move(arg));
                else
                    diag_err("System.exec() : args[%lu] holds a zero byte\n", static_cast<unsigned long>(i));
            }
            duk_pop(ctx);
            if (!isString) break;
        }
    } else if (!duk_is_undefined(ctx, -1)) {
        argsOk = false;  // never build the argument vector from something else
    }
    duk_pop(ctx);
    if (!argsOk || command.empty()) return false;
    request.path = workdir.empty() ? command : workdir + "/" + command;
    return request.path.size() <= kMaxProgramPath;
}

}  // namespace

const js::ModuleDef& DUKSystemWrapper::moduleDef() const { return kSystemDef; }

duk_ret_t system_cwd(duk_context* ctx) {
    duk_require_string(ctx, 0);
    std::string path;
    duk_push_boolean(ctx, name_arg(ctx, 0, "cwd", &path) && !path.empty() && chdir(path.c_str()) == 0);
    return 1;
}

duk_ret_t system_exec(duk_context* ctx) {
    ExecRequest request;
    if (!read_exec_request(ctx, request)) {
        push_exec_result(ctx, false, "", "");
        return 1;
    }
    ChildProcess child(kMaxCapturedOutput);
    switch (child.spawn(request.path, request.args)) {
    case ChildProcess::Spawn::Started:
        break;
    case ChildProcess::Spawn::NoPipes:
        js::throwString(ctx, "%s", strerror(child.error()));
    case ChildProcess::Spawn::NoFork:
        js::throwString(ctx, "Failed to fork");
    }
    std::string out, err;
    JSTask* task = js::taskOf(ctx);
    if (child.collect(task_stop_test(task), out, err)) js::throwCancelled(ctx);
    // Refused before anything is built: a text the heap cannot hold would make
    // the engine collect and refuse again and again, and end in "alloc failed".
    if (child.overflowed() || !room_for_result(ctx, task, out, err)) {
        std::string().swap(out);
        std::string().swap(err);
        duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s", kOutputBeyondHeap);
    }
    push_exec_result(ctx, child.started(), out, err);
    return 1;
}

duk_ret_t system_ps(duk_context* ctx) {
    std::vector<TaskDescriptor*>* list = JSTaskSet::instance().listTasks();
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (TaskDescriptor* d : *list) {
        duk_push_object(ctx);
        js::putString(ctx, "data_type", "task_descriptor");
        js::putNumber(ctx, "tid", static_cast<double>(d->tid));
        js::putNumber(ctx, "parent_tid", static_cast<double>(d->parentTid));
        js::putNumber(ctx, "running_time", static_cast<double>(d->runningTime));
        js::putBool(ctx, "hasMailBoxes", d->hasMailBoxes);
        js::putNumber(ctx, "total_allocated", static_cast<double>(d->totalAllocated));
        js::putNumber(ctx, "max_total_allocated", static_cast<double>(d->maxTotalAllocated));
        js::putString(ctx, "task_name", d->name.c_str());
        js::putInt(ctx, "task_state", d->state);
        duk_put_prop_index(ctx, -2, i++);
    }
    for (TaskDescriptor* d : *list) delete d;
    delete list;
    return 1;
}

duk_ret_t system_kill(duk_context* ctx) {
    int64_t tid = 0;
    // Only ids a task can have: NaN, negative numbers and numbers beyond the
    // int64 range name none.
    bool found = truncateToInteger(duk_require_number(ctx, 0), &tid) && tid >= 0 &&
                 JSTaskSet::instance().killTask(tid);
    duk_push_boolean(ctx, found);
    return 1;
}

duk_ret_t system_isMounted(duk_context* ctx) {
    if (!duk_is_string(ctx, 0) || duk_get_length(ctx, 0) == 0) {
        duk_push_false(ctx);
        return 1;
    }
    std::string path;
    if (!name_arg(ctx, 0, "isMounted", &path)) {
        duk_push_false(ctx);
        return 1;
    }
    std::string self = path;
    if (!self.empty() && self.back() == '/') self.pop_back();
    if (self.empty()) self = "/";
    struct stat st, parentSt;
    if (stat(self.c_str(), &st) != 0) {
        diag_err("System.isMounted() : failed to stat mountpoint %s\n", path.c_str());
        duk_push_false(ctx);
        return 1;
    }
    std::string parent = path + "/..";
    if (stat(parent.c_str(), &parentSt) != 0) {
        diag_err("System.isMounted() : failed to stat mountpoint parent %s\n", parent.c_str());
        duk_push_false(ctx);
        return 1;
    }
    // Another device than the parent's, or the root (its own parent).
    bool mounted = st.st_dev != parentSt.st_dev || (st.st_ino == parentSt.st_ino);
    duk_push_boolean(ctx, mounted);
    return 1;
}

duk_ret_t system_getFreeSpace(duk_context* ctx) {
    if (duk_get_top(ctx) == 0) {
        js::throwString(ctx, "Runtime Error System.getFreeSpace(string file) needs a argument, check doc\n");
    }
    // A name that is refused counts as a failed query: 0 % used.
    std::string name;
    const char* path = duk_is_string(ctx, 0) && name_arg(ctx, 0, "getFreeSpace", &name) ? name.c_str() : nullptr;
    float freePercent = 100.0f - VMSystem::instance().getUsedSpacePercent(path);
    duk_push_number(ctx, freePercent);
    return 1;
}

duk_ret_t system_mkFifo(duk_context* ctx) {
    if (!duk_is_string(ctx, 0) || duk_get_length(ctx, 0) == 0) {
        duk_push_false(ctx);
        return 1;
    }
    std::string name;
    if (!name_arg(ctx, 0, "mkFifo", &name)) {
        duk_push_false(ctx);
        return 1;
    }
    const char* path = name.c_str();
    if (mkfifo(path, 0666) == 0) {
        duk_push_true(ctx);
        return 1;
    }
    // An existing name is tested for its type, never opened (that would wait for a reader).
    struct stat st;
    duk_push_boolean(ctx, errno == EEXIST && stat(path, &st) == 0 && S_ISFIFO(st.st_mode));
    return 1;
}

duk_ret_t system_nics(duk_context* ctx) {
    std::vector<NicInfo*>* list = VMSystem::instance().getNetworkInterfaces();
    duk_push_array(ctx);
    if (!list) return 1;
    duk_uarridx_t i = 0;
    for (NicInfo* nic : *list) {
        duk_push_object(ctx);
        js::putString(ctx, "ip", nic->ip);
        js::putString(ctx, "mac", nic->macText);
        js::putString(ctx, "name", nic->name);
        duk_put_prop_index(ctx, -2, i++);
    }
    for (NicInfo* nic : *list) delete nic;
    delete list;
    return 1;
}

duk_ret_t system_GPSAvail(duk_context* ctx) {
    duk_push_boolean(ctx, VMSystem::instance().isGPSAvailable());
    return 1;
}

duk_ret_t system_GPSInfos(duk_context* ctx) {
    // The copy is freed also when a push throws.
    std::unique_ptr<GpsFixRecord, void (*)(void*)> owned(VMSystem::instance().getGPSFix(), free);
    GpsFixRecord* fix = owned.get();
    duk_push_object(ctx);
    if (!fix) return 1;
    js::putBool(ctx, "fix", fix->fix);
    js::putNumber(ctx, "latitude_N", fix->latitude);
    js::putNumber(ctx, "longitude_E", fix->longitude);
    js::putNumber(ctx, "altitude_m", fix->altitude);
    js::putNumber(ctx, "speed_kmh", fix->speed);
    js::putNumber(ctx, "travel_angle_north", fix->course);
    time_t now = time(nullptr);
    struct tm local;
    char text[64] = "";
    if (localtime_r(&now, &local)) strftime(text, sizeof(text), "%d/%m/%Y %H:%M:%S", &local);
    js::putString(ctx, "sys_utc_time", text);
    js::putNumber(ctx, "sys_timestamp", static_cast<double>(nowMs()));
    return 1;
}
