/*
 * Implements the global functions that every task's scripts see and installs them on the global
 * object from one table, whose plug-in rows are filled from host_extensions at install time. Each
 * function finds its task through js::taskOf; without one, several answer a neutral value (-1, 0,
 * false or an empty string) instead of failing. The calls that can run on for a while, sleep and
 * waitTask, wait in small steps and look for a kill at each step, and several others check for a
 * kill before they act, so a task being stopped leaves by the exit error. load and createTask hand
 * web addresses on as they are and resolve other names through the task's source loader.
 */
#include "js/globalfunctions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "base/diag.h"
#include "base/numbers.h"
#include "js/binding.h"
#include "js/hostextensions.h"
#include "js/jstask.h"
#include "js/jstaskhost.h"
#include "js/mailboxfunctions.h"
#include "js/scriptvalues.h"
#include "js/sourceloader.h"
#include "js/urlredaction.h"
#include "js/vmsystem.h"

namespace {

// One row of the table: a built-in names its function in fn, while a plug-in row leaves fn null
// and names the HostExtensions member to read when install_global_functions runs.
struct GlobalFunction {
    const char* name;
    duk_c_function fn;
    // The engine's argument count: a fixed count, or DUK_VARARGS so the function sees every
    // argument on the stack.
    duk_idx_t nargs;
    // A function that a layer above the host supplies (fn is then null).
    duk_c_function HostExtensions::*extension = nullptr;
};

// The order in which every task gets them.
const GlobalFunction kGlobals[] = {
    {"exit", js_exit, DUK_VARARGS},
    {"load", js_load, 1},
    {"print", js_print, DUK_VARARGS},
    {"getTID", js_getTID, 0},
    {"argc", js_argc, 0},
    {"argv", js_argv, 1},
    {"sleep", js_sleep, 1},
    {"timestamp", js_timestamp, 0},
    {"getRunningTime", js_getRunningTime, 0},
    {"createTask", js_createTask, DUK_VARARGS},
    {"waitTask", js_waitTask, 1},
    {"rename", js_rename, 1},
    {"MBoxCreate", js_MBoxCreate, DUK_VARARGS},
    {"MBoxPost", js_MBoxPost, DUK_VARARGS},
    {"MBoxCheck", js_MBoxCheck, DUK_VARARGS},
    {"MBoxExists", js_MBoxExists, DUK_VARARGS},
    {"MBoxPop", js_MBoxPop, DUK_VARARGS},
    {"MBoxPopWait", js_MBoxPopWait, DUK_VARARGS},
    {"loadPluginLib", nullptr, DUK_VARARGS, &HostExtensions::loadPluginLib},
    {"ImportObject", nullptr, DUK_VARARGS, &HostExtensions::importObject},
};

// Throws the exit error once a kill has set TASK_STOPPING; with a null task it does nothing, so
// callers need not test for one.
inline void kill_check(duk_context* ctx, JSTask* task) {
    if (task && task->getState() == TASK_STOPPING) raise_exit_requested(ctx);
}

}  // namespace

// Pushes the global object once, puts each function on it and pops it at the end; a plug-in slot
// left empty is skipped, so that name stays undefined for scripts.
void install_global_functions(duk_context* ctx) {
    duk_push_global_object(ctx);
    const HostExtensions& ext = host_extensions();
    for (const GlobalFunction& g : kGlobals) {
        duk_c_function fn = g.extension ? ext.*g.extension : g.fn;
        if (!fn) continue;
        duk_push_c_function(ctx, fn, g.nargs);
        duk_put_prop_string(ctx, -2, g.name);
    }
    duk_pop(ctx);
}

// Notes the exit on the task before throwing, so the task's end can tell this error from a
// failure; without a task, exit() just returns.
duk_ret_t js_exit(duk_context* ctx) {
    if (JSTask* task = js::taskOf(ctx)) {
        task->noteExit();
        raise_exit_requested(ctx);
    }
    return 0;
}

// Evaluates another script in the calling heap and answers true, or false when the name is not a
// usable path, no text could be had, or compiling or running it failed.
duk_ret_t js_load(duk_context* ctx) {
    std::string name;
    if (!js::argPath(ctx, 0, &name)) {
        duk_push_false(ctx);
        return 1;
    }
    JSTask* task = js::taskOf(ctx, true);
    char* text = nullptr;
    // A web address is fetched with a fetch that gives up once the task is asked to stop; any
    // other name goes through the task's source loader, and with no loader it gives no text.
    if (is_web_address(name.c_str())) {
        text = VMSystem::instance().performHTTPRequest(name.c_str(), nullptr, 2, nullptr, task_stop_test(task));
    } else {
        SourceLoader* loader = task ? task->getSourceLoader() : nullptr;
        SourceCode* code = loader ? loader->loadSource(name.c_str()) : nullptr;
        if (code) {
            // The text moves out of the loaded source: the field is cleared before the source is
            // freed, and the guard below frees the text exactly once.
            text = code->text;
            code->text = nullptr;
            free_source_code(code);
        }
    }
    if (!text) {
        duk_push_false(ctx);
        return 1;
    }
    if (task && task->isConsoleMode()) task->scriptLoaded(name.c_str());
    // The text is freed on every path, also when evaluation throws through here.
    struct TextGuard {
        char* p;
        ~TextGuard() { free(p); }
    } guard{text};
    // DUK_COMPILE_SAFE catches errors from both compiling and running, leaving the error on the
    // stack with a non-zero rc; on success the result is left there and popped.
    duk_int_t rc = duk_eval_raw(ctx, text, 0,
                                DUK_COMPILE_EVAL | DUK_COMPILE_SAFE | DUK_COMPILE_NOSOURCE | DUK_COMPILE_STRLEN |
                                    DUK_COMPILE_NOFILENAME);
    if (rc != 0) {
        fprintf(stderr, "Error while processing load('%s') : \n", redact_url(name.c_str()).c_str());
        diag_err(" ... : %s\n", duk_safe_to_string(ctx, -1));
        duk_pop(ctx);
        duk_push_false(ctx);
        return 1;
    }
    duk_pop(ctx);
    duk_push_true(ctx);
    return 1;
}

// Joins every argument, with no separator, into one line for the task's output. Numbers print
// through %f, so 1 prints as 1.000000; booleans print as TRUE or FALSE, objects and functions as
// object[], and undefined, null and other types add nothing.
duk_ret_t js_print(duk_context* ctx) {
    duk_idx_t n = duk_get_top(ctx);
    // With no arguments nothing is printed, not even an empty line.
    if (n == 0) return 0;
    JSTask* task = js::taskOf(ctx);
    if (!task) {
        duk_pop_n(ctx, n);
        return 0;
    }
    kill_check(ctx, task);
    std::string line;
    // A double printed through %f takes at most about 320 characters, so 512 holds any number.
    char num[512];
    for (duk_idx_t i = 0; i < n; i++) {
        switch (duk_get_type(ctx, i)) {
            case DUK_TYPE_STRING: {
                duk_size_t len = 0;
                const char* s = duk_get_lstring(ctx, i, &len);
                line.append(s, len);
                break;
            }
            case DUK_TYPE_BOOLEAN:
                line += duk_get_boolean(ctx, i) ? "TRUE" : "FALSE";
                break;
            case DUK_TYPE_NUMBER:
                snprintf(num, sizeof(num), "%f", duk_get_number(ctx, i));
                line += num;
                break;
            case DUK_TYPE_OBJECT:
            case DUK_TYPE_LIGHTFUNC:
                line += "object[]";
                break;
            default:
                break;
        }
    }
    task->outputLine(line);
    return 0;
}

duk_ret_t js_getTID(duk_context* ctx) {
    JSTask* task = js::taskOf(ctx);
    if (!task) {
        duk_push_int(ctx, -1);
        return 1;
    }
    kill_check(ctx, task);
    duk_push_number(ctx, static_cast<double>(task->getTID()));
    return 1;
}

duk_ret_t js_argc(duk_context* ctx) {
    JSTask* task = js::taskOf(ctx);
    if (!task) {
        duk_push_int(ctx, 0);
        return 1;
    }
    kill_check(ctx, task);
    duk_push_number(ctx, static_cast<double>(task->getArgCount()));
    return 1;
}

// A non-number index reads as 0; NaN, a negative index, one outside the size range or one past the
// last argument answers an empty string, as does a call without a task.
duk_ret_t js_argv(duk_context* ctx) {
    JSTask* task = js::taskOf(ctx);
    double index = duk_is_number(ctx, 0) ? duk_get_number(ctx, 0) : 0;
    size_t i = 0;
    if (!task || !(index >= 0) || !truncateToInteger(index, &i) || i >= task->getArgCount()) {
        duk_push_string(ctx, "");
        return 1;
    }
    std::string arg = task->getArg(i);
    duk_push_lstring(ctx, arg.data(), arg.size());
    return 1;
}

// Marks the task as sleeping and runs a collection, then waits in 10 ms steps until the time has
// passed, counted from the call's start so that the collection's time counts too. setState throws
// when a kill is already pending, and a kill during the wait throws the exit error.
duk_ret_t js_sleep(duk_context* ctx) {
    int64_t start = nowMs();
    int64_t ms = duk_is_number(ctx, 0) ? static_cast<int64_t>(duk_get_int(ctx, 0)) : 0;
    JSTask* task = js::taskOf(ctx);
    // Without a task, or in a finalizer of a heap being destroyed: no wait.
    if (!task || task->hasFinished()) return 0;
    task->setState(TASK_SLEEPING);
    duk_gc(ctx, 0);
    uint64_t wait = static_cast<uint64_t>(ms);
    // Every sleep takes at least one 10 ms step: sleep(0), or sleep with a non-number, still waits
    // about 10 ms.
    if (wait < 10) wait = 10;
    uint64_t elapsed = static_cast<uint64_t>(nowMs() - start);
    while (elapsed < wait) {
        sleepMs(10);
        elapsed = static_cast<uint64_t>(nowMs() - start);
        if (task->getState() == TASK_STOPPING) raise_exit_requested(ctx);
    }
    task->setState(TASK_RUNNING);
    return 0;
}

duk_ret_t js_timestamp(duk_context* ctx) {
    duk_push_number(ctx, static_cast<double>(nowMs()));
    return 1;
}

// Answers -1 without a task; otherwise the milliseconds since the task's start time.
duk_ret_t js_getRunningTime(duk_context* ctx) {
    JSTask* task = js::taskOf(ctx);
    if (!task) {
        duk_push_int(ctx, -1);
        return 1;
    }
    kill_check(ctx, task);
    duk_push_number(ctx, static_cast<double>(nowMs() - task->getStartTime()));
    return 1;
}

// Starts a new task that runs the named script with the remaining string arguments (other
// arguments are dropped) and answers its id, or -1 when there is no task or host, or the name
// cannot be used or resolved. A thread that cannot be started throws a script error instead.
duk_ret_t js_createTask(duk_context* ctx) {
    duk_idx_t n = duk_get_top(ctx);
    // With no arguments, or a first argument that is not a string, the call throws rather than
    // answering -1.
    if (n == 0) js::throwString(ctx, "createTask() : wrong parameters");
    duk_require_string(ctx, 0);
    std::string nameText;
    const bool nameOk = js::argPath(ctx, 0, &nameText);
    const char* name = nameText.c_str();
    std::vector<std::string> args;
    for (duk_idx_t i = 1; i < n; i++) {
        if (duk_is_string(ctx, i)) {
            duk_size_t len = 0;
            const char* s = duk_get_lstring(ctx, i, &len);
            args.emplace_back(s, len);
        }
    }
    JSTaskHost* host = JSTaskHost::get();
    JSTask* task = js::taskOf(ctx, true);
    if (!task || !host) {
        duk_push_int(ctx, -1);
        return 1;
    }
    // A name with a zero byte, or one too long once resolved, names no script.
    std::string script;
    if (!nameOk) {
        duk_push_int(ctx, -1);
        return 1;
    }
    // Web addresses, and any name in a task without a loader, are handed on as given; other names
    // are resolved through the loader first.
    if (is_web_address(name) || !task->getSourceLoader()) {
        script = name;
    } else if (!resolve_script_path(task->getSourceLoader(), name, &script)) {
        duk_push_int(ctx, -1);
        return 1;
    }
    int64_t id = -1;
    try {
        id = host->createTask("task", script.c_str(), args, task->isConsoleMode() ? task->getReplyQueue() : nullptr,
                              nullptr, true);
    } catch (const std::system_error& e) {
        js::throwString(ctx, "createTask() : cannot start a thread for [%s]: %s", redact_url(name).c_str(),
                        e.code().message().c_str());
    }
    // Outside console mode an id below 1 is reported as -1; in console mode the host's answer is
    // passed on as it is.
    if (!task->isConsoleMode() && id < 1) id = -1;
    duk_push_number(ctx, static_cast<double>(id));
    return 1;
}

// Blocks while the host reports the task as running, polling every 2 ms with a kill check at each
// step, then while its ending is under way; an id for which the host reports neither returns at
// once.
duk_ret_t js_waitTask(duk_context* ctx) {
    double id = duk_require_number(ctx, 0);
    int64_t tid = 0;
    // NaN, negative numbers and ids beyond the int64 range name no task.
    if (!(id >= 0) || !truncateToInteger(id, &tid)) return 0;
    JSTaskHost* host = JSTaskHost::get();
    JSTask* task = js::taskOf(ctx);
    // A finalizer of a heap being destroyed does not wait; a kill ends the wait.
    if (!host || (task && task->hasFinished())) return 0;
    while (host->isTaskRunning(tid)) {
        sleepMs(2);
        kill_check(ctx, task);
    }
    // A task whose script is over is waited for until its end is done: its
    // mailboxes' bridges, their threads and connections are gone then.
    // Woken as the end is done, not at a poll's next step.
    while (host->waitTaskEnding(tid, 2)) kill_check(ctx, task);
    return 0;
}

// Answers true for any string argument: setName leaves the name unchanged for an empty string, but
// the answer is still true.
duk_ret_t js_rename(duk_context* ctx) {
    JSTask* task = js::taskOf(ctx);
    if (!task || !duk_is_string(ctx, 0)) {
        duk_push_false(ctx);
        return 1;
    }
    kill_check(ctx, task);
    task->setName(duk_get_string(ctx, 0));
    duk_push_true(ctx);
    return 1;
}
