// The engine's translation unit: the shipped source, then the additions that
// need its internals.
#include <cstddef>

struct duk_heap;
struct duk_hthread;
// The executor's stop look and its throw; cmake/duktape.cmake points the
// engine's execution check at them.
static bool duk_ext_exec_stopped(duk_heap* heap);
[[noreturn]] static void duk_ext_throw_stopped(duk_hthread* thr);
static void duk_ext_check_gate_next(duk_hthread* thr);
// The emergency collection's compaction of a list of objects is handed the
// result of each object's compaction; true ends the walk over the list.
static bool duk_ext_compaction_gives_up(int rc, unsigned* failedRun);
// Whether the destruction of the heap ends after its finalizers, its blocks
// left to its allocator.
static bool duk_ext_leaves_blocks(duk_heap* heap);
// The allocation retries after a collection (DukExecGate::retrying) and the
// making of an error the allocator lends its reserve to (DukExecGate::makingError).
static void duk_ext_mark_retry(duk_heap* heap, bool on);
static void duk_ext_making_error(duk_heap* heap, bool on);
// The catcher entry of a try or a label: from the budget, or else from the
// allocator's reserve (DukExecGate::enteringTry).
static void* duk_ext_alloc_catcher(duk_hthread* thr, size_t size);

#include "duktape.cpp"

#include "dukext.h"

namespace {
// A heap flag bit the engine leaves unused: the heap's user data is a DukExecGate.
constexpr duk_small_uint_t kHeapFlagGated = 1U << 15;
// Another: the heap's destruction leaves its blocks (duk_ext_destroy_heap_unfreed).
constexpr duk_small_uint_t kHeapFlagUnfreed = 1U << 14;
static_assert(((kHeapFlagGated | kHeapFlagUnfreed) & (DUK_HEAP_FLAG_MARKANDSWEEP_RECLIMIT_REACHED | DUK_HEAP_FLAG_INTERRUPT_RUNNING |
                                 DUK_HEAP_FLAG_FINALIZER_NORESCUE | DUK_HEAP_FLAG_DEBUGGER_PAUSED)) == 0,
              "the extensions' heap flags are not the engine's own");
}  // namespace

static bool duk_ext_exec_stopped(duk_heap* heap) {
    return (heap->flags & kHeapFlagGated) != 0 &&
           static_cast<const DukExecGate*>(heap->heap_udata)->stop.load(std::memory_order_relaxed);
}

// A native call can take long: once it returns with the gate set, or once
// anything throws with it set (a native call's cancel that a catch block
// would take, the gate's own throw), the executor looks at the gate before
// its next instruction, the catch block's first one included. The counter
// goes along when the heap switches threads.
static void duk_ext_check_gate_next(duk_hthread* thr) {
    if (duk_ext_exec_stopped(thr->heap)) thr->interrupt_counter = 0;
}

static bool duk_ext_leaves_blocks(duk_heap* heap) { return (heap->flags & kHeapFlagUnfreed) != 0; }

static DukExecGate* duk_ext_gate_of(duk_heap* heap) {
    return (heap->flags & kHeapFlagGated) != 0 ? static_cast<DukExecGate*>(heap->heap_udata) : nullptr;
}

static void duk_ext_mark_retry(duk_heap* heap, bool on) {
    if (DukExecGate* gate = duk_ext_gate_of(heap)) gate->retrying = on;
}

static void duk_ext_making_error(duk_heap* heap, bool on) {
    if (DukExecGate* gate = duk_ext_gate_of(heap)) gate->makingError = on;
}

// The plain allocation first, with the engine's collections and retries;
// only when those found no room is the allocator asked once more, for the
// reserve. No script code runs meanwhile (the allocator is called directly,
// no finalizer can run), so nothing else is granted from the reserve.
static void* duk_ext_alloc_catcher(duk_hthread* thr, size_t size) {
    void* res = DUK_ALLOC(thr->heap, size);
    if (res == nullptr) {
        DukExecGate* gate = duk_ext_gate_of(thr->heap);
        if (gate != nullptr) {
            gate->enteringTry = true;
            res = thr->heap->alloc_func(thr->heap->heap_udata, size);
            gate->enteringTry = false;
        }
    }
    if (res == nullptr) DUK_ERROR_ALLOC_FAILED(thr);
    return res;
}

void duk_ext_destroy_heap_unfreed(duk_context* ctx) {
    if (!ctx) return;
    reinterpret_cast<duk_hthread*>(ctx)->heap->flags |= kHeapFlagUnfreed;
    duk_destroy_heap(ctx);
}

// In a full heap the message's string may not fit: it is made as the error
// of a failed allocation would be.
static void duk_ext_throw_stopped(duk_hthread* thr) {
    duk_ext_making_error(thr->heap, true);
    duk_push_string(thr, static_cast<const DukExecGate*>(thr->heap->heap_udata)->message);
    (void)duk_throw(thr);
    __builtin_unreachable();
}

// An object's compaction asks for its compacted property block before it gives
// back the old one, and a refused block is an error thrown and caught. In a
// heap at its limit every such request is refused, and the emergency
// collections the engine runs before it reports a failed allocation would each
// walk, throw and catch for every object. So after a run of failed
// compactions in a row the rest of the list is left as it is; a success starts
// the count again.
static bool duk_ext_compaction_gives_up(int rc, unsigned* failedRun) {
    constexpr unsigned kFailedRunLimit = 16;
    if (rc == DUK_EXEC_SUCCESS) {
        *failedRun = 0;
        return false;
    }
    return ++*failedRun >= kFailedRunLimit;
}

duk_bool_t duk_ext_is_being_finalized(duk_context* ctx, duk_idx_t idx) {
    duk_hobject* h = duk_get_hobject(ctx, idx);
    return h != NULL && DUK_HEAPHDR_HAS_FINALIZED(reinterpret_cast<duk_heaphdr*>(h));
}

bool duk_ext_gate_heap(duk_context* ctx, DukExecGate* gate) {
    duk_heap* heap = reinterpret_cast<duk_hthread*>(ctx)->heap;
    if (!gate || heap->heap_udata != static_cast<void*>(gate)) return false;
    heap->flags |= kHeapFlagGated;
    return true;
}
