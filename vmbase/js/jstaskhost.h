// What a task, and the global functions its thread installs, ask of the
// program that runs the tasks. The task set answers through this interface
// (it installs itself when it is made and lives to the end), so that neither
// the task nor those functions see the set's headers.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duktape.h"
#include "js/taskmessage.h"

class JSTask;
class JSTaskInstaller;

// What a task's thread installed in its heap; the task keeps it until the
// heap is destroyed.
class JSTaskInstallation {
public:
    virtual ~JSTaskInstallation() = default;
};

class JSTaskHost {
public:
    virtual ~JSTaskHost() = default;

    // On the task's own thread, before its script runs: the global
    // functions, the script classes and modules.
    virtual std::unique_ptr<JSTaskInstallation> installOnThread(JSTask* task, duk_context* heap) = 0;
    // The task's thread is done with the script (the heap is still there).
    virtual void taskFinished(JSTask* task, bool failed) = 0;

    // A new task on a script file or URL; its id, or -1.
    virtual int64_t createTask(const char* name, const char* scriptName, const std::vector<std::string>& args,
                               TaskMessageQueue* replyQueue, JSTaskInstaller* extra, bool notify) = 0;
    virtual bool isTaskRunning(int64_t tid) = 0;
    // Waits at most `ms` while the task ended, was killed or failed and its
    // end (its mailboxes, their bridges) is not done yet; answers whether it
    // still is not.
    virtual bool waitTaskEnding(int64_t tid, int64_t ms) = 0;

    // The process's host. Null before there is one.
    static void install(JSTaskHost* host);
    static JSTaskHost* get();
};
