// What a task's thread and its heap's allocator share.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>

#include "base/heaparena.h"
#include "base/repeatlimiter.h"
#include "dukext.h"
#include "duktape.h"
#include "js/taskmessage.h"
#include "js/taskstate.h"

class JSTask;
struct SourceCode;

// Thread argument and allocator state of a task, embedded in the task. It is
// the user data of the task's heap, whose stop gate is its first member.
struct DukThread {
    // Set by a kill and never cleared: the heap runs no more script code.
    DukExecGate gate;
    std::atomic<uint8_t> finished{0};
    duk_context* heap = nullptr;
    SourceCode* mainScript = nullptr;  // borrowed from the source loader
    JSTask* owner = nullptr;
    std::atomic<int32_t> state{TASK_CREATED};
    std::atomic<int64_t> startTime{0};
    TaskMessageQueue* commandQueue = nullptr;
    TaskMessageQueue* replyQueue = nullptr;
    std::atomic<uint64_t> usedBytes{0};
    // Allocations the budget refused, counted from the heap's start.
    std::atomic<uint64_t> refusedAllocations{0};
    // A refusal episode of the heap at its limit: its first refusal printed,
    // the further ones counted. Only the heap's allocator tells them.
    RepeatLimiter refusals;
    // The size of the last refused request: a retry of that size (the
    // engine's, after a collection) is the same request, counted unprinted.
    uint64_t lastRefusedSize = 0;
    // The function that refused it ("sandbox_alloc" or "sandbox_realloc").
    const char* lastRefusedIn = nullptr;
    // A run of refusals of one request too large on its own, the same size
    // asked again and again (a script that retries it in a loop).
    RepeatLimiter repeats;
    std::atomic<std::thread::id> threadId{};  // set by the task thread itself
    uint64_t maxBytes = 0;
    uint64_t budget = 0;
    // What the heap held as its script began (the engine's own objects, the
    // installed classes and modules, the main script's compiled code): no
    // script can let go of it.
    std::atomic<uint64_t> baseBytes{0};
    // Where the heap's blocks come from (owned by the task, outlives the
    // heap); without one, the plain malloc family.
    HeapArena* arena = nullptr;
    // exit() was called (the task thread only reads and writes it).
    bool exitCalled = false;
    // The engine is making the heap (duk_create_heap): its fatal error then
    // fails the making (SandboxHeapNotMade), not the process.
    bool makingHeap = false;
};
// The heap's user data is the gate's address too.
static_assert(std::is_standard_layout<DukThread>::value, "the stop gate must sit at the start of DukThread");
