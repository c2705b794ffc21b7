#include "js/jstaskset.h"

#include <malloc.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/clock.h"
#include "base/diag.h"
#include "js/globalfunctions.h"
#include "js/hostextensions.h"
#include "js/mailboxregistry.h"
#include "js/scriptinstallation.h"
#include "js/sourceloader.h"

JSTaskSet& JSTaskSet::instance() {
    // Kept until the process ends: the reaper thread is never joined.
    static JSTaskSet* set = new JSTaskSet();
    return *set;
}

namespace {

// Argument record of the reaper thread.
struct GCTask {
    uint8_t stop = 0;
    CountingSemaphore* semaphore;
    std::mutex* lock;
    std::vector<JSTask*>* queue;
    size_t* deleting;  // tasks taken from the queue whose deletion has not completed
    const std::atomic<int64_t>* trimIntervalMs;
    // Under lock: the arenas are to be trimmed once the set is idle and the
    // time since the last trim (steady clock) has passed.
    bool trimDue = false;
    int64_t lastTrimMs = INT64_MIN / 2;
};

// Deleting a task joins its thread and destroys its heap, which runs the
// script's finalizers: that may take any time, so it happens outside every
// lock of the set, and the task counts as "deleting" until it is done.
//
// A task's heap is freed into the malloc arena of the thread that used it
// (one per task thread, up to eight per core), and the set tunes the C
// library's allocator (tune_allocator) so that those arenas do not keep it:
// a free that joins the free end (top) of an arena gives that end back to
// the system once it exceeds the fixed trim threshold, so an arena keeps at
// most 4 MiB there. The free pages inside an arena, between blocks still in
// use, stay until a trim: once the last deletion in flight is done and none
// waits, the reaper gives them back as well, so that a process whose tasks
// come and go does not keep the memory of all the heaps it ever had.
void delete_ended_task(GCTask* gc, JSTask* task) {
    delete task;
    {
        std::lock_guard<std::mutex> lock(*gc->lock);
        if (--(*gc->deleting) != 0 || !gc->queue->empty()) return;
        gc->trimDue = true;
    }
    gc->semaphore->post(1);
}

// A trim walks every arena under its lock, which the allocations of all the
// other threads (stream blocks among them) wait for, and takes milliseconds:
// at most one per interval, and one after the last deletion of a burst, when
// the interval since the previous one has passed.
//
// Waits for the next post of the semaphore, trimming meanwhile when a trim
// is due; false when the wait ended without a post.
bool wait_for_post(GCTask* gc) {
    bool due;
    int64_t waitMs = 0;
    {
        std::lock_guard<std::mutex> lock(*gc->lock);
        const int64_t interval = gc->trimIntervalMs->load();
        // A deletion in flight asks again once it is done.
        due = gc->trimDue && interval >= 0 && *gc->deleting == 0 && gc->queue->empty();
        if (due) waitMs = gc->lastTrimMs + interval - steadyMs();
        gc->trimDue = due && waitMs > 0;
    }
    if (!due) {
        gc->semaphore->wait(1);
        return true;
    }
    if (waitMs > 0) return gc->semaphore->waitFor(1, waitMs);
    malloc_trim(0);
    std::lock_guard<std::mutex> lock(*gc->lock);
    gc->lastTrimMs = steadyMs();
    return false;
}

void gc_task_thread(GCTask* gc) {
    while (!gc->stop) {
        if (!wait_for_post(gc)) continue;
        JSTask* task = nullptr;
        {
            std::lock_guard<std::mutex> lock(*gc->lock);
            if (gc->queue->empty()) continue;
            task = gc->queue->front();
            gc->queue->erase(gc->queue->begin());
            (*gc->deleting)++;
        }
        // Each deletion on a thread of its own: a finalizer that blocks holds
        // up its own task only, and the tasks that end after it are still
        // deleted. Without a thread to spare, the reaper deletes it itself.
        try {
            std::thread(delete_ended_task, gc, task).detach();
        } catch (const std::system_error&) {
            delete_ended_task(gc, task);
        }
    }
}

// The allocator's defaults keep an ended heap in its arena for good:
// - blocks of up to 128 bytes are freed into "fast" bins, merged into the
//   free space only by a trim, a large request or a large free; a trim
//   (malloc_trim) merges them into the top of a thread's arena, but gives
//   back the top of the main arena only, and an engine heap's last frees
//   are small ones;
// - the threshold above which the top of a thread's arena goes back when a
//   free joins it rises to twice the largest block ever mapped on its own
//   and freed (up to 64 MiB), which an engine's array or buffer reaches.
// So no fast bins, and fixed thresholds: the top of an arena goes back once
// it exceeds 4 MiB (with 128 KiB the burst of host_bench took longer: the
// pages freed as an engine array moves are given back and faulted in
// again), and only blocks over
// 32 MiB (the most a thread's arena maps on its own) are mapped apart, as
// the raised threshold would have them (a lower one maps every engine array
// as it grows, at twice the time). A sanitizer's allocator ignores these
// settings.
constexpr int kTrimThresholdBytes = 4 * 1024 * 1024;
constexpr int kMmapThresholdBytes = 32 * 1024 * 1024;
std::atomic<bool> g_tuneAllocator{true};

void tune_allocator() {
    mallopt(M_MXFAST, 0);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
}

}  // namespace

void JSTaskSet::tuneAllocator(bool on) { g_tuneAllocator = on; }

JSTaskSet::JSTaskSet() : m_semaphore(new CountingSemaphore(0)) {
    if (g_tuneAllocator) tune_allocator();
    GCTask* gc = new GCTask();
    gc->semaphore = m_semaphore;
    gc->lock = &m_reaperLock;
    gc->queue = &m_reaperQueue;
    gc->deleting = &m_deleting;
    gc->trimIntervalMs = &m_trimIntervalMs;
    m_reaper = new std::thread(gc_task_thread, gc);
    m_reaper->detach();
    TaskDirectory::install(this);
    JSTaskHost::install(this);
}

void JSTaskSet::notifyStarted(int64_t tid, int64_t parent, bool notify) {
    if (!notify) return;
    std::lock_guard<std::mutex> lock(m_observerLock);
    for (JSTaskSetObserver* o : m_observers) o->taskStarted(tid, parent);
}

int64_t JSTaskSet::startTask(const char* name, JSTaskInstaller* extra, bool notify,
                             const std::function<bool(JSTask*)>& start) {
    std::unique_lock<std::mutex> lock(m_lock);
    JSTask* task = new JSTask(name, &m_installers, extra);
    int64_t tid = task->getTID();
    if (!start(task)) {
        delete task;
        return -1;
    }
    m_tasks[tid] = task;
    int64_t parent = task->getParentTID();
    lock.unlock();
    notifyStarted(tid, parent, notify);
    return tid;
}

int64_t JSTaskSet::createTask(const char* name, const char* scriptName, const std::vector<std::string>& args,
                              TaskMessageQueue* replyQueue, JSTaskInstaller* extra, bool notify) {
    return createTask(name, scriptName, args, replyQueue, extra, notify, false);
}

int64_t JSTaskSet::createBootTask(const char* scriptName) {
    return createTask("boot", scriptName, std::vector<std::string>(), nullptr, nullptr, true, true);
}

bool JSTaskSet::bootTaskFailed() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bootFailed;
}

int64_t JSTaskSet::createTask(const char* name, const char* scriptName, const std::vector<std::string>& args,
                              TaskMessageQueue* replyQueue, JSTaskInstaller* extra, bool notify, bool boot) {
    // The script is read (or downloaded) before the set is locked, so that
    // every other task goes on meanwhile.
    std::unique_ptr<SourceLoader> loader(create_source_loader(scriptName));
    if (!loader || !loader->getMainSource()) {
        // A task that cannot be started still uses up the id it would have had.
        std::lock_guard<std::mutex> lock(m_lock);
        JSTask::s_nextTid++;
        return -1;
    }
    return startTask(name, extra, notify, [&](JSTask* task) {
        if (!args.empty()) task->addArgs(args);
        // Under the set's mutex, which the task's end takes too.
        if (boot) m_bootTid = task->getTID();
        return task->startFromFile(loader.release(), replyQueue);
    });
}

int64_t JSTaskSet::createConsoleTask(const char* name, TaskMessageQueue* commandQueue,
                                     TaskMessageQueue* replyQueue, JSTaskInstaller* extra, bool notify) {
    return startTask(name, extra, notify,
                     [&](JSTask* task) { return task->startFromCode(commandQueue, replyQueue); });
}

std::unique_ptr<JSTaskInstallation> JSTaskSet::installOnThread(JSTask* task, duk_context* heap) {
    install_global_functions(heap);
    auto scripts = std::make_unique<ScriptInstallation>();
    const HostExtensions& ext = host_extensions();
    if (ext.installClasses) ext.installClasses(task, heap, *scripts);
    if (ext.installModules) ext.installModules(task, heap, *scripts);
    return scripts;
}

void JSTaskSet::taskFinished(JSTask* task, bool failed) {
    MailBoxRegistry::instance().deleteTaskMailBoxes(task);
    taskHasEnded(task->getTID(), failed);
}

void JSTaskSet::taskHasEnded(int64_t tid, bool failed) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_tasks.find(tid);
        if (it == m_tasks.end()) {
            diag_out("%s TID:%ld not found ???\n", "void JSTaskSet::taskHasEnded(long int, bool)",
                     static_cast<long>(tid));
        } else {
            JSTask* task = it->second;
            m_tasks.erase(it);
            if (failed && tid == m_bootTid) m_bootFailed = true;
            {
                std::lock_guard<std::mutex> rlock(m_reaperLock);
                m_reaperQueue.push_back(task);
            }
            m_semaphore->post(1);
        }
    }
    std::lock_guard<std::mutex> lock(m_observerLock);
    for (JSTaskSetObserver* o : m_observers) o->taskEnded(tid);
}

bool JSTaskSet::hasTasks() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::lock_guard<std::mutex> rlock(m_reaperLock);
    return m_tasks.size() + m_reaperQueue.size() + m_deleting != 0;
}

bool JSTaskSet::isTaskRunning(int64_t tid) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_tasks.find(tid);
    return it != m_tasks.end() && it->second && it->second->getState() < TASK_BLOCKED;
}

bool JSTaskSet::killTask(int64_t tid) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_tasks.find(tid);
    if (it == m_tasks.end() || !it->second) return false;
    it->second->kill();
    return true;
}

std::vector<TaskDescriptor*>* JSTaskSet::listTasks() {
    auto* list = new std::vector<TaskDescriptor*>();
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& kv : m_tasks) {
        if (!kv.second) continue;
        TaskDescriptor* d = new TaskDescriptor();
        d->tid = kv.first;
        kv.second->fillDescriptor(d);
        d->hasMailBoxes = MailBoxRegistry::instance().taskHasMailBoxes(kv.first);
        list->push_back(d);
    }
    return list;
}

TaskDescriptor* JSTaskSet::getTaskDescriptor(int64_t tid) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_tasks.find(tid);
    if (it == m_tasks.end() || !it->second) return nullptr;
    TaskDescriptor* d = new TaskDescriptor();
    d->tid = tid;
    it->second->fillDescriptor(d);
    d->hasMailBoxes = MailBoxRegistry::instance().taskHasMailBoxes(tid);
    return d;
}

bool JSTaskSet::taskName(int64_t tid, std::string& name) {
    TaskDescriptor* d = getTaskDescriptor(tid);
    if (!d) return false;
    name = d->name;
    delete d;
    return true;
}

std::thread* JSTaskSet::getTaskThread(int64_t tid) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_tasks.find(tid);
    return (it == m_tasks.end() || !it->second) ? nullptr : it->second->getThread();
}

void JSTaskSet::addObserver(JSTaskSetObserver* observer) {
    std::lock_guard<std::mutex> lock(m_observerLock);
    m_observers.push_back(observer);
}

void JSTaskSet::addInstaller(JSTaskInstaller* installer) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_installers.push_back(installer);
}

void JSTaskSet::getInstallers(std::vector<JSTaskInstaller*>& out) {
    std::lock_guard<std::mutex> lock(m_lock);
    out = m_installers;
}
