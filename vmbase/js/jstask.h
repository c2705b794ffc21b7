// A task: one script, one thread, one engine heap under a sandbox allocator.
// What its thread installs in the heap, and the end of the task, go through
// the task host (js/jstaskhost.h), so that the task sits below the functions
// it runs.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/stoppredicate.h"
#include "duktape.h"
#include "js/dukthread.h"
#include "js/heapgcpacer.h"
#include "js/jstaskinstaller.h"
#include "js/sandbox.h"
#include "js/taskmessage.h"
#include "js/taskstate.h"

class SourceLoader;
struct SourceCode;
class IPobaltineEnv;
class JSTask;
class JSTaskInstallation;
struct TaskDescriptor;

class JSTask {
public:
    JSTask(const char* name, std::vector<JSTaskInstaller*>* installers, JSTaskInstaller* extra);
    virtual ~JSTask();

    virtual void outputLine(const std::string& line);
    virtual void outputText(const char* text);
    virtual void scriptLoaded(const char* path);

    int64_t getTID() const { return m_tid; }
    // The name, for the task's own thread; other threads copy it through
    // fillDescriptor, which reads it under the name lock.
    const char* getName() const { return m_name.c_str(); }
    void setName(const char* name);

    int32_t getState() const { return m_duk.state.load(); }
    // Throws "Task killed" in the task's heap when the task is stopping (a
    // kill is never overwritten by a later state).
    void setState(int32_t state);
    bool stopRequested() const {
        return m_duk.state.load() == TASK_STOPPING || m_duk.finished.load() != 0 ||
               m_duk.gate.stop.load(std::memory_order_relaxed);
    }
    // Marks the task stopping; from then on its heap runs no script code (the
    // engine throws "exit requested from user" at the next instructions, in
    // catch blocks and finalizers too), and every native wait that looks at the stop ends.
    void kill();
    // True once the task was killed, also after its end.
    bool killRequested() const { return m_duk.gate.stop.load(std::memory_order_relaxed); }
    // exit() was called: when its error ends the main script, the task has
    // not failed.
    void noteExit() { m_duk.exitCalled = true; }
    // True once the task thread is done with the heap: script code that runs
    // now is a finalizer run as the heap is destroyed, and its waits return at once.
    bool hasFinished() const { return m_duk.finished.load() != 0; }

    int64_t getStartTime() const { return m_duk.startTime.load(); }
    std::thread* getThread() const { return m_thread; }
    // True on the task's own thread while it runs (safe from any thread).
    bool isTaskThread() const { return m_duk.threadId.load() == std::this_thread::get_id(); }
    size_t getArgCount() const { return m_args.size(); }
    std::string getArg(size_t index) const;
    void addArgs(const std::vector<std::string>& args);

    SourceLoader* getSourceLoader() const { return m_loader; }
    void setSourceLoader(SourceLoader* loader);
    // The task's plug-in environment (null in a program without plug-ins).
    IPobaltineEnv* getPluginEnv() const { return m_pluginEnv.get(); }

    int64_t getParentTID() const;
    // All but the id and the mail box flag, which the task set adds.
    void fillDescriptor(TaskDescriptor* d) const;

    bool isConsoleMode() const { return m_duk.commandQueue != nullptr; }
    TaskMessageQueue* getReplyQueue() const { return m_duk.replyQueue; }
    TaskMessageQueue* getCommandQueue() const { return m_duk.commandQueue; }

    duk_context* getHeap() const { return m_duk.heap; }
    uint64_t getUsedBytes() const { return m_duk.usedBytes.load(); }
    // The heap's budget, and what the heap held as its script began.
    uint64_t getBudget() const { return m_duk.budget; }
    uint64_t getBaseBytes() const { return m_duk.baseBytes.load(std::memory_order_relaxed); }
    // How many allocations of the heap its budget has refused so far.
    uint64_t getRefusedAllocations() const { return m_duk.refusedAllocations.load(std::memory_order_relaxed); }
    // The pacing of the collections that the heap's native objects ask for.
    HeapGcPacer& gcPacer() { return m_gcPacer; }

    // Starts the task on a loaded script; the task takes the loader. False
    // (the loader deleted) when it holds no main script.
    bool startFromFile(SourceLoader* loader, TaskMessageQueue* replyQueue);
    bool startFromCode(TaskMessageQueue* commandQueue, TaskMessageQueue* replyQueue);
    // Tells the task host that the script is done.
    void finish(bool failed);

    // The task of a heap (hidden global "JSContainer"), or null.
    static JSTask* fromHeap(duk_context* ctx);

    // The process-wide id counter; touched only under the task set's mutex.
    static int64_t s_nextTid;

private:
    friend void js_task_thread(DukThread* dt);
    friend duk_ret_t install_task(duk_context* ctx, void* udata);
    friend duk_ret_t set_up_heap(duk_context* ctx, void* udata);
    int64_t m_tid;
    std::string m_name;
    mutable std::mutex m_nameLock;  // rename() against descriptors made on other threads
    // The heap's blocks: destroyed whole after the heap (the destructor's body destroys the heap).
    std::unique_ptr<HeapArena> m_arena;
    DukThread m_duk;
    HeapGcPacer m_gcPacer;
    std::thread* m_thread = nullptr;
    std::vector<std::string> m_args;
    SourceLoader* m_loader = nullptr;
    std::unique_ptr<IPobaltineEnv> m_pluginEnv;
    // What the task thread installed (through the task host): the class
    // holders and module wrappers. They outlive the heap: finalizers run when it is destroyed may still make
    // objects of those classes.
    std::unique_ptr<JSTaskInstallation> m_scripts;
};

// Answers true once the task is to end (never for a null task): the stop test
// that native waits on behalf of the task look at.
StopPredicate task_stop_test(const JSTask* task);

// Throws "exit requested from user" in the heap.
[[noreturn]] void raise_exit_requested(duk_context* ctx);

void js_task_thread(DukThread* dt);
duk_ret_t task_compile_and_run(duk_context* ctx, void* udata);
duk_ret_t push_error_stack(duk_context* ctx);
