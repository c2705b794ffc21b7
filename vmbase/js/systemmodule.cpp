#include "js/systemmodule.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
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

// A descriptor closed exactly once, also when a script error is thrown.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd r, w;
    bool open() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        r.fd = p[0];
        w.fd = p[1];
        return true;
    }
};

void push_exec_result(duk_context* ctx, bool ran, const std::string& out, const std::string& err) {
    duk_push_object(ctx);
    js::putBool(ctx, "exec", ran);
    // Each text ends at its first zero byte.
    js::putString(ctx, "stdout", out.c_str());
    js::putString(ctx, "stderr", err.c_str());
}

// The text of a string property, or "" when it is absent or of another type.
std::string string_prop(duk_context* ctx, duk_idx_t obj, const char* key) {
    std::string s;
    js::optString(ctx, obj, key, &s);
    return s;
}

// Child side of exec, between fork and execv: async-signal-safe calls only.
void move_fd(int from, int to) {
    if (from == to) {
        fcntl(to, F_SETFD, 0);
    } else {
        dup2(from, to);
    }
}

// Reads what is there (1024 bytes at most); closes the pipe at its end or on an error.
void drain_once(Fd& fd, std::string& text) {
    char buf[1024];
    ssize_t n = read(fd.fd, buf, sizeof(buf));
    if (n > 0) {
        size_t room = kMaxCapturedOutput - text.size();
        text.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
    }
}

// Reaps the child, waiting for its end in slices that look at the task's
// kill: a kill (also one that came before) ends the child. True when the
// task was killed.
bool reap(pid_t pid, const JSTask* task, bool killed) {
    if (killed) kill(pid, SIGKILL);
    // A program that ends with its pipes is mostly reaped at the first or
    // second look; one that runs on is looked at every 10 ms.
    int64_t sliceMs = 1;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return killed;
        if (r == 0) {
            if (!killed && task && task->stopRequested()) {
                kill(pid, SIGKILL);
                killed = true;
                continue;
            }
            sleepMs(sliceMs);
            if (sliceMs < 10) sliceMs = 10;
        }
    }
}

}  // namespace

const js::ModuleDef& DUKSystemWrapper::moduleDef() const { return kSystemDef; }

duk_ret_t system_cwd(duk_context* ctx) {
    const char* path = duk_require_string(ctx, 0);
    duk_push_boolean(ctx, *path != '\0' && chdir(path) == 0);
    return 1;
}

duk_ret_t system_exec(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) {
        push_exec_result(ctx, false, "", "");
        return 1;
    }
    std::string command = string_prop(ctx, 0, "command");
    std::string workdir = string_prop(ctx, 0, "workingdir");
    std::vector<std::string> args;
    duk_get_prop_string(ctx, 0, "args");
    bool argsOk = true;
    if (duk_is_array(ctx, -1)) {
        // Read element by element: a sparse array with a huge length stops at its first hole.
        duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
            bool isString = duk_is_string(ctx, -1);
            if (isString) args.emplace_back(duk_get_string(ctx, -1));
            duk_pop(ctx);
            if (!isString) break;
        }
    } else if (!duk_is_undefined(ctx, -1)) {
        argsOk = false;  // never build the argument vector from something else
    }
    duk_pop(ctx);
    if (!argsOk || command.empty()) {
        push_exec_result(ctx, false, "", "");
        return 1;
    }
    std::string path = workdir.empty() ? command : workdir + "/" + command;
    if (path.size() > kMaxProgramPath) {
        push_exec_result(ctx, false, "", "");
        return 1;
    }
    // Everything the child needs is built before fork.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // All ends are close-on-exec, so programs that other tasks start at the
    // same time do not inherit them.
    Pipe in, out, err, report;
    if (!in.open() || !out.open() || !err.open() || !report.open()) {
        int e = errno;
        js::throwString(ctx, "%s", strerror(e));
    }
    pid_t pid = fork();
    if (pid < 0) js::throwString(ctx, "Failed to fork");
    if (pid == 0) {
        move_fd(in.r.fd, 0);
        move_fd(out.w.fd, 1);
        move_fd(err.w.fd, 2);
        execv(argv[0], argv.data());
        int e = errno;
        ssize_t w = write(report.w.fd, &e, sizeof(e));
        (void)w;
        _exit(127);
    }
    in.r.reset();
    out.w.reset();
    err.w.reset();
    report.w.reset();
    // Nothing is written: the program reads end-of-file at once.
    in.w.reset();

    // The report pipe ends at the child's exec (nothing read) or carries the
    // errno of a failed execv.
    bool started = true;
    {
        int e = 0;
        ssize_t n;
        do {
            n = read(report.r.fd, &e, sizeof(e));
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof(e))) started = false;
        report.r.reset();
    }

    std::string outText, errText;
    JSTask* task = js::taskOf(ctx);
    bool cancelled = false;
    while (out.r.fd >= 0 || err.r.fd >= 0) {
        struct pollfd fds[2];
        nfds_t nf = 0;
        int outIdx = -1, errIdx = -1;
        if (out.r.fd >= 0) {
            fds[nf] = {out.r.fd, POLLIN, 0};
            outIdx = static_cast<int>(nf++);
        }
        if (err.r.fd >= 0) {
            fds[nf] = {err.r.fd, POLLIN, 0};
            errIdx = static_cast<int>(nf++);
        }
        int rc = poll(fds, nf, 100);
        if (task && task->stopRequested()) {
            cancelled = true;
            break;
        }
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (outIdx >= 0 && fds[outIdx].revents) drain_once(out.r, outText);
        if (errIdx >= 0 && fds[errIdx].revents) drain_once(err.r, errText);
    }
    out.r.reset();
    err.r.reset();
    if (reap(pid, task, cancelled)) js::throwCancelled(ctx);
    push_exec_result(ctx, started, outText, errText);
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
    std::string path = duk_get_string(ctx, 0);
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
    const char* path = js::argString(ctx, 0);
    float freePercent = 100.0f - VMSystem::instance().getUsedSpacePercent(path);
    duk_push_number(ctx, freePercent);
    return 1;
}

duk_ret_t system_mkFifo(duk_context* ctx) {
    if (!duk_is_string(ctx, 0) || duk_get_length(ctx, 0) == 0) {
        duk_push_false(ctx);
        return 1;
    }
    const char* path = duk_get_string(ctx, 0);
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
