#include "js/heapgcpacer.h"

bool HeapGcPacer::collectIfDue(duk_context* heap, uint64_t heapUsedBytes) {
    if (m_collecting || !heap) return false;
    if (freedSinceCollection() < threshold(heapUsedBytes)) return false;
    // The count starts again before the pass: the blocks its finalizers free
    // are counted toward the next one.
    m_freed.store(0, std::memory_order_relaxed);
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(m_collecting);
    duk_gc(heap, 0);
    return true;
}
