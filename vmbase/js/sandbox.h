// The allocator every task heap runs under: a fixed budget per heap.
#pragma once
#include <cstdint>

#include "duktape.h"

// The heap budget of every task: the requested bytes of its live blocks.
constexpr uint64_t kSandboxBudget = 33554432;
// What the allocator lends beyond the budget while the engine makes the
// error of a failed allocation and enters the catch that takes it, or enters
// a try whose catcher entry does not fit.
constexpr uint64_t kSandboxErrorReserve = 65536;

// Sandbox allocator of every task heap (user data: the task's DukThread).
void* sandbox_alloc(void* udata, duk_size_t size);
void* sandbox_realloc(void* udata, void* ptr, duk_size_t size);
void sandbox_free(void* udata, void* ptr);
void sandbox_fatal(void* udata, const char* msg);

// Thrown by sandbox_fatal while the engine makes a heap (an allocation of
// its built-in objects found no room, which the engine cannot report any
// other way): duk_create_heap then ends with it. The heap is not usable; its
// blocks go back with its arena.
struct SandboxHeapNotMade {};

struct DukThread;
// At the end of a task's script: prints the count of a run of refusals of
// one request that the script asked again and again, if one is not printed.
void sandbox_end_refusal_run(DukThread* dt);
