// A named sample queue held by a plug-in.
#pragma once
#include <memory>

#include "sampledata/cpxblock.h"

class IQQueue;

// Answered by StackTools::getQueue. The handle shares the ownership of the
// named queue: the queue stays usable for as long as the handle lives, even
// when a script in any task deletes the name meanwhile (the name then refers
// to nothing, or to a new queue). The plug-in lets go of it with release() or
// by deleting the handle, for example when the object that keeps it ends.
class PluginQueue {
public:
    virtual ~PluginQueue() = default;
    // The queue's blocks, valid while the handle lives. Plug-in code runs on
    // a task's thread: use tryPush and tryPop, which never wait.
    virtual CpxSampleQueue* samples() = 0;
    virtual const char* getName() = 0;
    void release() { delete this; }

    // A new handle on the queue (host side).
    static PluginQueue* hold(std::shared_ptr<IQQueue> queue);
};
