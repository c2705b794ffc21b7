// What a task's thread and its heap's allocator share.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "duktape.h"
#include "js/taskmessage.h"
#include "js/taskstate.h"

class JSTask;
struct SourceCode;

// Thread argument and allocator state of a task, embedded in the task.
struct DukThread {
    std::atomic<uint8_t> finished{0};
    duk_context* heap = nullptr;
    SourceCode* mainScript = nullptr;  // borrowed from the source loader
    JSTask* owner = nullptr;
    std::atomic<int32_t> state{TASK_CREATED};
    std::atomic<int64_t> startTime{0};
    TaskMessageQueue* commandQueue = nullptr;
    TaskMessageQueue* replyQueue = nullptr;
    std::atomic<uint64_t> usedBytes{0};
    std::atomic<std::thread::id> threadId{};  // set by the task thread itself
    uint64_t maxBytes = 0;
    uint64_t budget = 0;
};
