#include "js/jstaskset.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/clock.h"
#include "base/diag.h"
#include "js/globalfunctions.h"
#include "js/hostextensions.h"
#include "js/liveobjects.h"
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
};

// Deleting a task joins its thread and destroys its heap, which runs the
// script's finalizers: that may take any time, so it happens outside every
// lock of the set, and the task counts as "deleting" until it is done. The
// heap's blocks sit in an arena of the task's own, destroyed whole after the
// heap (HeapArena); what the task's objects held elsewhere goes back to the
// allocator, which gives freed pages back to the system on its own within
// about a second (main/allocatorconfig.cpp).
void delete_ended_task(GCTask* gc, JSTask* task) {
    delete task;
    std::lock_guard<std::mutex> lock(*gc->lock);
    --(*gc->deleting);
}

void gc_task_thread(GCTask* gc) {
    while (!gc->stop) {
        gc->semaphore->wait(1);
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
        // deleted. Without a thread to spare (none can be started, or the
        // memory of its start is not there), the reaper deletes it itself.
        bool started = false;
        try {
            std::thread(delete_ended_task, gc, task).detach();
            started = true;
        } catch (const std::exception&) {
        }
        if (!started) delete_ended_task(gc, task);
    }
}

}  // namespace

JSTaskSet::JSTaskSet() : m_semaphore(new CountingSemaphore(0)) {
    GCTask* gc = new GCTask();
    gc->semaphore = m_semaphore;
    gc->lock = &m_reaperLock;
    gc->queue = &m_reaperQueue;
    gc->deleting = &m_deleting;
    m_reaper = new std::thread(gc_task_thread, gc);
    m_reaper->detach();
    // What every task's end uses is there before the first task: made at a
    // task's end, it could find no memory left where nothing can fail.
    MailBoxRegistry::instance();
    js::LiveObjects::instance();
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
    // A thread that cannot be made (the process's thread limit) throws its
    // std::system_error to the caller; the task goes with its heap first.
    std::unique_ptr<JSTask> owned(new JSTask(name, &m_installers, extra));
    JSTask* task = owned.get();
    int64_t tid = task->getTID();
    bool started;
    try {
        // The task's place in the set and in the reaper's queue are made
        // before its thread starts: its end cannot fail to file it for want
        // of memory.
        m_tasks.emplace(tid, nullptr);
        {
            std::lock_guard<std::mutex> rlock(m_reaperLock);
            m_reaperQueue.reserve(m_tasks.size() + m_reaperQueue.size());
        }
        started = start(task);
    } catch (...) {
        // No memory, or its thread could not be started: the task goes (with
        // its heap), the error on to the caller.
        m_tasks.erase(tid);
        throw;
    }
    if (!started) {
        m_tasks.erase(tid);
        return -1;
    }
    m_tasks[tid] = owned.release();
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
    m_taskFiled.notify_all();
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

bool JSTaskSet::waitTaskEnding(int64_t tid, int64_t ms) {
    // The set files a task until its end has closed its mailboxes.
    std::unique_lock<std::mutex> lock(m_lock);
    const auto ending = [&] {
        auto it = m_tasks.find(tid);
        return it != m_tasks.end() && it->second && it->second->getState() >= TASK_ENDED;
    };
    m_taskFiled.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [&] { return !ending(); });
    return ending();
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
