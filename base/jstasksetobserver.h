// Told by the task set when a task starts and when it ends.
#pragma once
#include <cstdint>

class JSTaskSetObserver {
public:
    virtual ~JSTaskSetObserver() = default;
    virtual void taskStarted(int64_t tid, int64_t parentTid) = 0;
    virtual void taskEnded(int64_t tid) = 0;
};
