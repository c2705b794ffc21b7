// Questions about the engine's state that its public interface does not answer,
// and the stop gate of its executor.
#pragma once
#include <atomic>

#include "duktape.h"

// True while the engine runs the finalizer of the object at `idx`: the object
// has become unreachable, or its heap is being destroyed. A native finalizer
// that a script calls itself (through Duktape.fin) sees false.
duk_bool_t duk_ext_is_being_finalized(duk_context* ctx, duk_idx_t idx);

// What the executor of a gated heap looks at between instructions (every few
// thousand of them): once `stop` is set, from any thread, the script code the
// heap runs ends with the string `message` thrown, and goes on ending: a
// catch or finally block the script has ends at its first instruction, and so
// does any script code the heap runs afterwards (finalizers included, also
// those run as the heap is destroyed). Native functions run on; their own
// waits must look at their stop themselves. The look is one relaxed load.
// The engine's retries of a refused allocation look at it too: once `stop`
// is set they collect no more, so a heap that churns at its limit (where the
// executor runs almost no instructions between collections) ends as soon.
struct DukExecGate {
    std::atomic<bool> stop{false};
    const char* message = "execution stopped";
    // What the engine tells the allocator of a gated heap (whose user data
    // the gate is); written and read on the heap's own thread only.
    // The request now made is the engine's retry, after a collection, of one
    // that was refused.
    bool retrying = false;
    // The engine makes the error of a failed allocation (or the gate's own
    // throw) and enters the catch or finally block that takes it: set at the
    // failure, cleared once script code runs again or a protected call has
    // taken the error. Meanwhile the allocator may lend a small reserve
    // beyond its budget, so that a full heap still reaches the script's
    // catch with the allocation's error.
    bool makingError = false;
    // The engine enters a try statement (or a label) and its catcher entry
    // did not fit even after the collections: the entry, some 40 bytes, is
    // lent from the same reserve, so that the try's own catch takes what its
    // body throws in a full heap instead of the try around it.
    bool enteringTry = false;
};

// Destroys the heap of ctx as duk_destroy_heap does, its finalizers run as
// there, but leaves its blocks unfreed: for a heap whose allocator takes all of
// its blocks back at once afterwards (an arena reset or destroyed whole), so
// that the end of a heap of a million blocks does not walk them to free each.
void duk_ext_destroy_heap_unfreed(duk_context* ctx);

// Gates the heap of ctx: its user data (the udata given to duk_create_heap)
// must be `gate`, which outlives the heap. False, and nothing gated, when the
// user data is another address.
bool duk_ext_gate_heap(duk_context* ctx, DukExecGate* gate);
