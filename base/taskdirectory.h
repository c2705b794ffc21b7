// What code below the script host may ask about tasks: the task set answers
// through this interface, so that sample data and radio code never see the
// host's headers.
#pragma once
#include <cstdint>
#include <string>

class TaskDirectory {
public:
    virtual ~TaskDirectory() = default;

    // The name of a live task; false when there is no such task.
    virtual bool taskName(int64_t tid, std::string& name) = 0;
    // Asks a live task to end; false when there is no such task.
    virtual bool killTask(int64_t tid) { return false; }

    // The process's directory (the task set installs itself when it is made
    // and lives to the end). Null before there is one.
    static void install(TaskDirectory* directory);
    static TaskDirectory* get();
};
