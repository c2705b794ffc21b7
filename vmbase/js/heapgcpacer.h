// Paces the collections of a task's heap that native objects ask for as they
// let go of memory the engine does not see (the samples of a block, the
// records of a satellite). Objects in reference cycles are found only by a
// mark-and-sweep pass, and the engine does not know that they hold native
// memory: without these collections a script that drops such objects keeps
// their memory until the engine's own, allocation-counted, pass.
//
// A pass costs time in proportion to the heap's used bytes (up to about 2 ns
// a byte while finalizers run, where freeing a block costs about 0.2 ns a
// byte of its samples), so one is due only once the native bytes freed since
// the last pass reach kUsedFactor times those used bytes, and at least
// kMinBytes: the passes add about as much work as the frees that pay for
// them, and dropping N objects costs O(N) however large the heap is. While a
// script goes on freeing objects, what waits unreachable in cycles stays
// within the same figure: kUsedFactor times the heap's budget (js/sandbox.h),
// 256 MiB, at most. Objects that only ever end in cycles, with nothing freed
// beside them, wait for the engine's own pass.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "duktape.h"

class HeapGcPacer {
public:
    // No pass is due before this many bytes were freed: a small heap would
    // otherwise collect at every few blocks it drops, and a pass run while
    // the finalizers of a large drop are pending costs about three times a
    // pass over the same heap at rest.
    static constexpr uint64_t kMinBytes = uint64_t(64) << 20;
    static constexpr uint64_t kUsedFactor = 8;

    // The freed bytes after which a pass over a heap of `heapUsedBytes` is due.
    static uint64_t threshold(uint64_t heapUsedBytes) {
        const uint64_t scaled = heapUsedBytes > UINT64_MAX / kUsedFactor ? UINT64_MAX : heapUsedBytes * kUsedFactor;
        return std::max(kMinBytes, scaled);
    }

    // Counts native bytes freed by an object of the heap (from any thread).
    void countFreed(uint64_t bytes) { m_freed.fetch_add(bytes, std::memory_order_relaxed); }
    uint64_t freedSinceCollection() const { return m_freed.load(std::memory_order_relaxed); }

    // Runs a pass over `heap` when one is due; only from the heap's own
    // thread. A pass asked for by the finalizers of a pass already running
    // is not run: what they free counts toward the next one. Answers whether
    // a pass ran.
    bool collectIfDue(duk_context* heap, uint64_t heapUsedBytes);

private:
    std::atomic<uint64_t> m_freed{0};
    bool m_collecting = false;  // the heap's thread only
};
