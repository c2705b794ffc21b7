/*
 * Reports the budget left in the task's heap, running one collection first only when less than
 * want remains.
 */
#include "js/heaproom.h"

#include "js/jstask.h"
#include "js/sandbox.h"

namespace js {

uint64_t heapRoom(duk_context* ctx, const JSTask* task, uint64_t want) {
    auto left = [task] {
        const uint64_t used = task->getUsedBytes();
        return used <= kSandboxBudget ? kSandboxBudget - used : 0;
    };
    if (left() >= want) return left();
    duk_gc(ctx, 0);
    return left();
}

}  // namespace js
