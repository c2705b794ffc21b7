#include "js/jstask.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/diag.h"
#include "base/standardoutput.h"
#include "js/bytecodecheck.h"
#include "js/hiddenglobals.h"
#include "js/hostextensions.h"
#include "js/jstaskhost.h"
#include "js/liveobjects.h"
#include "js/sandbox.h"
#include "js/sourceloader.h"
#include "js/taskdescriptor.h"
#include "js/vmsystem.h"
#include "plugins/ipobaltineenv.h"

int64_t JSTask::s_nextTid = 0;

static const char kExitRequested[] = "exit requested from user";

// ---- console messages -----------------------------------------------------

static void post_reply(TaskMessageQueue* q, int32_t type, const char* text) {
    if (!q) return;
    TaskMessage* m = new_task_message(type, text);
    if (m) q->push(m);
}

// ---- task record ----------------------------------------------------------

// What the constructor puts into a new heap, in a protected call (set_up_heap).
struct HeapSetUp {
    JSTask* task;
    std::vector<JSTaskInstaller*>* installers;
    JSTaskInstaller* extra;
};
duk_ret_t set_up_heap(duk_context* ctx, void* udata);

JSTask::JSTask(const char* name, std::vector<JSTaskInstaller*>* installers, JSTaskInstaller* extra)
    : m_name(name ? name : "") {
    m_tid = s_nextTid++;
    m_duk.owner = this;
    m_duk.state = TASK_CREATED;
    m_duk.startTime = nowMs();
    m_duk.budget = kSandboxBudget;
    m_duk.gate.message = kExitRequested;  // as the kill checks of the global functions say
    m_arena.reset(new HeapArena());
    if (m_arena->separate()) m_duk.arena = m_arena.get();
    m_duk.makingHeap = true;
    try {
        m_duk.heap = duk_create_heap(sandbox_alloc, sandbox_realloc, sandbox_free, &m_duk, sandbox_fatal);
    } catch (const SandboxHeapNotMade&) {
        m_duk.heap = nullptr;
    }
    m_duk.makingHeap = false;
    if (m_duk.heap) {
        // A kill ends the script wherever it is, also in a loop that calls nothing.
        duk_ext_gate_heap(m_duk.heap, &m_duk.gate);
        // What this needs of the heap may find no room either: then there is no heap.
        HeapSetUp setUp{this, installers, extra};
        if (duk_safe_call(m_duk.heap, set_up_heap, &setUp, 0, 1) != 0) {
            duk_destroy_heap(m_duk.heap);
            m_duk.heap = nullptr;
            m_pluginEnv.reset();
        }
    }
    if (!m_duk.heap) {
        diag_err("Task %ld [%s] : engine heap could not be created.\n", static_cast<long>(m_tid),
                 m_name.c_str());
        return;
    }
    duk_pop(m_duk.heap);
    m_duk.finished = 0;
}

duk_ret_t set_up_heap(duk_context* ctx, void* udata) {
    const HeapSetUp* setUp = static_cast<const HeapSetUp*>(udata);
    JSTask* task = setUp->task;
    if (auto make = host_extensions().makePluginEnv) task->m_pluginEnv.reset(make(ctx));
    js::putHiddenPointer(ctx, "JSContainer", task);
    if (setUp->installers) {
        for (JSTaskInstaller* i : *setUp->installers) i->install(task, ctx);
    }
    if (setUp->extra) setUp->extra->install(task, ctx);
    return 0;
}

JSTask::~JSTask() {
    if (m_thread) {
        if (m_thread->joinable()) m_thread->join();
        delete m_thread;
        m_thread = nullptr;
    }
    if (m_duk.heap) {
        const void* tag = js::heapTag(m_duk.heap);
        // A heap in an arena of its own leaves its blocks to the arena's reset.
        if (m_duk.arena)
            duk_ext_destroy_heap_unfreed(m_duk.heap);
        else
            duk_destroy_heap(m_duk.heap);
        m_duk.heap = nullptr;
        // Objects the heap did not finalise are no script object's any more.
        js::LiveObjects::instance().forgetHeap(tag);
    }
    // Wrappers, then holders, in reverse order, once no finalizer can reach them.
    m_scripts.reset();
    delete m_loader;
    m_pluginEnv.reset();
}

void JSTask::setName(const char* name) {
    if (!name || !*name) return;
    std::lock_guard<std::mutex> lock(m_nameLock);
    m_name = name;
}

// Stores the state unless a kill has come: a kill is never overwritten.
static bool store_state(DukThread& dt, int32_t state) {
    int32_t current = dt.state.load();
    do {
        if (current == TASK_STOPPING || dt.gate.stop.load()) return false;
    } while (!dt.state.compare_exchange_weak(current, state));
    return true;
}

void JSTask::setState(int32_t state) {
    if (!store_state(m_duk, state)) {
        diag_err("Task %ld : kill request pending.\n", static_cast<long>(m_tid));
        duk_push_string(m_duk.heap, "Task killed");
        duk_throw(m_duk.heap);
    }
}

void JSTask::kill() {
    // Said before the state changes: the task may end, and print its end, as soon as it sees the request.
    diag_err("Task %ld : kill request received.\n", static_cast<long>(m_tid));
    m_duk.gate.stop = true;
    m_duk.state = TASK_STOPPING;
}

std::string JSTask::getArg(size_t index) const { return index < m_args.size() ? m_args[index] : std::string(); }

void JSTask::addArgs(const std::vector<std::string>& args) { m_args.insert(m_args.end(), args.begin(), args.end()); }

void JSTask::setSourceLoader(SourceLoader* loader) {
    if (loader == m_loader) return;
    delete m_loader;
    m_loader = loader;
}

int64_t JSTask::getParentTID() const { return m_duk.owner ? m_duk.owner->m_tid : m_tid; }

void JSTask::fillDescriptor(TaskDescriptor* d) const {
    {
        std::lock_guard<std::mutex> lock(m_nameLock);
        d->name = m_name;
    }
    d->parentTid = getParentTID();
    d->runningTime = nowMs() - getStartTime();
    d->state = m_duk.state.load();
    d->totalAllocated = m_duk.usedBytes.load();
    d->maxTotalAllocated = m_duk.maxBytes;
}

void JSTask::outputLine(const std::string& line) {
    if (m_duk.replyQueue) {
        post_reply(m_duk.replyQueue, 1, line.c_str());
        return;
    }
    diag_out("(%s:%ld)> %s\n", getName(), static_cast<long>(m_tid), line.c_str());
}

void JSTask::outputText(const char* text) { outputLine(std::string(text ? text : "")); }

void JSTask::scriptLoaded(const char* path) {
    if (m_duk.replyQueue) post_reply(m_duk.replyQueue, 4, path);
}

JSTask* JSTask::fromHeap(duk_context* ctx) {
    return static_cast<JSTask*>(js::getHiddenPointer(ctx, "JSContainer"));
}

static void wait_started(DukThread& dt) {
    while (dt.state.load() == TASK_CREATED) sleepMs(1);
}

bool JSTask::startFromFile(SourceLoader* loader, TaskMessageQueue* replyQueue) {
    if (!loader) return false;
    setSourceLoader(loader);
    if (!m_duk.heap) return false;
    SourceCode* main = loader->getMainSource();
    if (!main) return false;
    m_duk.replyQueue = replyQueue;
    m_duk.mainScript = main;
    m_duk.commandQueue = nullptr;
    m_duk.state = TASK_CREATED;
    m_thread = new std::thread(js_task_thread, &m_duk);
    wait_started(m_duk);
    return true;
}

bool JSTask::startFromCode(TaskMessageQueue* commandQueue, TaskMessageQueue* replyQueue) {
    if (!m_duk.heap) return false;
    m_duk.mainScript = nullptr;
    m_duk.commandQueue = commandQueue;
    m_duk.replyQueue = replyQueue;
    m_duk.state = TASK_CREATED;
    m_thread = new std::thread(js_task_thread, &m_duk);
    wait_started(m_duk);
    return true;
}

void JSTask::finish(bool failed) {
    if (JSTaskHost* host = JSTaskHost::get()) host->taskFinished(this, failed);
}

StopPredicate task_stop_test(const JSTask* task) {
    return [task] { return task && task->stopRequested(); };
}

void raise_exit_requested(duk_context* ctx) {
    duk_push_string(ctx, kExitRequested);
    duk_throw(ctx);
    __builtin_unreachable();
}

duk_ret_t push_error_stack(duk_context* ctx) {
    if (duk_is_error(ctx, -1) && duk_has_prop_string(ctx, -1, "stack")) {
        duk_get_prop_string(ctx, -1, "stack");
        duk_remove(ctx, -2);
    }
    return 1;
}

// ---- task thread ----------------------------------------------------------

// A main script that ended with the error `err` ended as asked, not failed:
// the task was killed, or the error is the one of an exit() it called.
static bool ended_as_asked(const DukThread& dt, const char* err) {
    return dt.gate.stop.load() || (dt.exitCalled && strcmp(err, kExitRequested) == 0);
}

// The flags of task_compile_and_run's udata.
constexpr uintptr_t kAllowBytecode = 1;  // local files only
constexpr uintptr_t kMainScript = 2;     // the task's main script

duk_ret_t task_compile_and_run(duk_context* ctx, void* udata) {
    const char* text = static_cast<const char*>(duk_get_pointer(ctx, -3));
    duk_size_t len = static_cast<duk_size_t>(duk_get_number(ctx, -2));
    const char* fileName = duk_get_string(ctx, -1);
    const uintptr_t flags = reinterpret_cast<uintptr_t>(udata);
    bool bytecode = (flags & kAllowBytecode) != 0;
    if (bytecode && text && len > 1 && static_cast<unsigned char>(text[0]) == 0xBF) {
        // The engine reads a dump without bounds: a cut or damaged one is
        // refused with the engine's own error before it sees it.
        if (!is_whole_bytecode_dump(text, len)) duk_type_error(ctx, "invalid bytecode");
        void* buf = duk_push_fixed_buffer(ctx, len);
        memcpy(buf, text, len);
        duk_load_function(ctx);
    } else {
        duk_push_string(ctx, fileName ? fileName : "input");
        duk_compile_lstring_filename(ctx, DUK_COMPILE_NOSOURCE, text ? text : "", text ? len : 0);
    }
    if (flags & kMainScript) {
        // The main script's code stays in the heap for as long as it runs.
        duk_memory_functions mem;
        duk_get_memory_functions(ctx, &mem);
        if (DukThread* dt = static_cast<DukThread*>(mem.udata)) {
            const uint64_t used = dt->usedBytes.load(std::memory_order_relaxed);
            if (used > dt->baseBytes.load(std::memory_order_relaxed))
                dt->baseBytes.store(used, std::memory_order_relaxed);
        }
    }
    duk_push_global_object(ctx);
    duk_call_method(ctx, 0);
    duk_pop(ctx);
    return 0;
}

// Runs a text in the heap; answers 0 on success, else leaves the error on the
// stack and answers non-zero.
static duk_int_t run_text(duk_context* ctx, const SourceCode* src, bool allowBytecode, bool mainScript = false) {
    duk_push_pointer(ctx, const_cast<char*>(src->text));
    duk_push_number(ctx, static_cast<double>(src->length));  // exact for any text a heap can hold
    duk_push_string(ctx, "input");
    const uintptr_t flags = (allowBytecode ? kAllowBytecode : 0) | (mainScript ? kMainScript : 0);
    return duk_safe_call(ctx, task_compile_and_run, reinterpret_cast<void*>(flags), 3, 1);
}

static void console_loop(DukThread* dt, JSTask* task) {
    duk_context* ctx = dt->heap;
    while (!dt->finished) {
        store_state(*dt, TASK_BLOCKED);
        TaskMessage* msg = dt->commandQueue->pop();
        if (!msg) continue;
        if (msg->type == 2) {
            free_task_message(msg);
            dt->finished = 1;
            post_reply(dt->replyQueue, -1, "End requested, exiting...");
            break;
        }
        if (msg->text) {
            if (msg->sourcePath) task->setSourceLoader(create_source_loader(msg->sourcePath));
            SourceCode code{nullptr, msg->text, static_cast<size_t>(msg->length), false};
            store_state(*dt, TASK_BLOCKED);
            duk_int_t rc = run_text(ctx, &code, false);
            store_state(*dt, TASK_RUNNING);
            if (rc != 0) {
                post_reply(dt->replyQueue, -1, duk_safe_to_string(ctx, -1));
            } else {
                post_reply(dt->replyQueue, 3, nullptr);
            }
            duk_pop(ctx);
        }
        free_task_message(msg);
    }
}

// What the task's thread puts into its heap before the script runs, in a
// protected call: it allocates like any script, and an allocation that finds
// no room (the budget, or no address space left in the process) ends this
// task with the engine's error instead of the process.
duk_ret_t install_task(duk_context* ctx, void* udata) {
    DukThread* dt = static_cast<DukThread*>(udata);
    js::putHiddenPointer(ctx, "m_task", dt->owner);
    if (JSTaskHost* host = JSTaskHost::get()) dt->owner->m_scripts = host->installOnThread(dt->owner, ctx);

    duk_push_heap_stash(ctx);
    duk_push_array(ctx);
    duk_push_int(ctx, 0);
    duk_put_prop_index(ctx, -2, 0);
    duk_put_prop_string(ctx, -2, "cb_refs");
    duk_pop(ctx);
    return 0;
}

void js_task_thread(DukThread* dt) {
    JSTask* task = dt->owner;
    duk_context* ctx = dt->heap;
    dt->finished = 0;
    dt->threadId = std::this_thread::get_id();

    bool failed = false;
    if (duk_safe_call(ctx, install_task, dt, 0, 1) != 0) {
        diag_err("\nTask %ld [%s] unexpected end: %s\n", static_cast<long>(task->getTID()), task->getName(),
                 duk_safe_to_string(ctx, -1));
        post_reply(dt->replyQueue, -1, duk_safe_to_string(ctx, -1));
        failed = true;
        dt->state = TASK_STOPPING;
    }
    duk_pop(ctx);

    dt->baseBytes.store(dt->usedBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    dt->startTime = nowMs();
    if (failed) {
        // Nothing runs: the heap may lack what the script would use.
    } else if (dt->mainScript) {
        dt->state = TASK_RUNNING;
        duk_int_t rc = run_text(ctx, dt->mainScript, !dt->mainScript->downloaded, true);
        dt->state = TASK_STOPPING;
        if (rc != 0) {
            const char* err = duk_safe_to_string(ctx, -1);
            diag_err("\nTask %ld [%s] unexpected end: %s\n", static_cast<long>(task->getTID()),
                     task->getName(), err);
            failed = !ended_as_asked(*dt, err);
            post_reply(dt->replyQueue, -1, err);
        } else {
            post_reply(dt->replyQueue, 3, nullptr);
        }
        duk_pop(ctx);
    } else if (dt->commandQueue) {
        console_loop(dt, task);
    }
    sandbox_end_refusal_run(dt);
    dt->state = TASK_ENDED;

    if (VMSystem::instance().isTiming()) {
        int64_t elapsed = nowMs() - dt->startTime.load();
        if (elapsed == 0) {
            fprintf(stdout, "\tTask %s [:%ld] was running for less than 1 ms.\n", task->getName(),
                    static_cast<long>(task->getTID()));
        } else {
            fprintf(stdout, "\tTask %s [:%ld] was running for %ld ms.\n", task->getName(),
                    static_cast<long>(task->getTID()), static_cast<long>(elapsed));
        }
        StandardOutput::flush();
    }
    dt->finished = 1;
    JSTask* container = JSTask::fromHeap(ctx);
    if (container) container->finish(failed);
    // The holders and wrappers stay until the heap is destroyed (~JSTask).
}
