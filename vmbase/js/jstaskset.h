// The process-wide set of live tasks, and the reaper that deletes ended ones.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/countingsemaphore.h"
#include "base/jstasksetobserver.h"
#include "base/taskdirectory.h"
#include "js/jstask.h"
#include "js/jstaskhost.h"
#include "js/taskdescriptor.h"

// Also the process's task directory and task host: it installs itself as
// both when it is made.
class JSTaskSet : public TaskDirectory, public JSTaskHost {
public:
    static JSTaskSet& instance();

    int64_t createTask(const char* name, const char* scriptName, const std::vector<std::string>& args,
                       TaskMessageQueue* replyQueue, JSTaskInstaller* extra, bool notify) override;
    // The program's first task, "boot", on a script file or URL: a task like
    // those of createTask whose failed end the set keeps for bootTaskFailed.
    int64_t createBootTask(const char* scriptName);
    // True once the boot task has ended failed: its main script did not
    // compile or ended with an uncaught error that neither a kill nor
    // exit() caused.
    bool bootTaskFailed();
    int64_t createConsoleTask(const char* name, TaskMessageQueue* commandQueue, TaskMessageQueue* replyQueue,
                              JSTaskInstaller* extra, bool notify);
    void taskHasEnded(int64_t tid, bool failed);
    bool hasTasks();
    bool isTaskRunning(int64_t tid) override;
    bool waitTaskEnding(int64_t tid, int64_t ms) override;
    bool killTask(int64_t tid) override;
    std::vector<TaskDescriptor*>* listTasks();
    TaskDescriptor* getTaskDescriptor(int64_t tid);
    bool taskName(int64_t tid, std::string& name) override;
    std::thread* getTaskThread(int64_t tid);
    void addObserver(JSTaskSetObserver* observer);
    void addInstaller(JSTaskInstaller* installer);
    void getInstallers(std::vector<JSTaskInstaller*>& out);

    // The global functions, then the script classes and modules of the
    // program (host_extensions), in every task's heap.
    std::unique_ptr<JSTaskInstallation> installOnThread(JSTask* task, duk_context* heap) override;
    // Deletes the task's mail boxes, then takes the task off the set.
    void taskFinished(JSTask* task, bool failed) override;

private:
    JSTaskSet();
    void notifyStarted(int64_t tid, int64_t parent, bool notify);
    // Builds a task and starts it under the set's mutex; files it when `start` succeeds.
    int64_t startTask(const char* name, JSTaskInstaller* extra, bool notify,
                      const std::function<bool(JSTask*)>& start);
    int64_t createTask(const char* name, const char* scriptName, const std::vector<std::string>& args,
                       TaskMessageQueue* replyQueue, JSTaskInstaller* extra, bool notify, bool boot);

    std::mutex m_lock;
    std::condition_variable m_taskFiled;  // a task's end was done (taskHasEnded)
    std::map<int64_t, JSTask*> m_tasks;
    int64_t m_bootTid = -1;     // guarded by m_lock, like the failed flag
    bool m_bootFailed = false;
    std::vector<JSTask*> m_reaperQueue;
    std::thread* m_reaper = nullptr;
    std::mutex m_reaperLock;  // guards the reaper queue and m_deleting
    size_t m_deleting = 0;
    CountingSemaphore* m_semaphore;
    std::mutex m_observerLock;
    std::vector<JSTaskSetObserver*> m_observers;
    std::vector<JSTaskInstaller*> m_installers;
};
