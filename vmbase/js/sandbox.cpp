#include "js/sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag.h"
#include "js/dukthread.h"

namespace {
constexpr size_t kHeader = 8;

// Within an eighth of its budget a heap is at its limit. There one request
// of a script is refused many times over: the engine retries it after each of
// its collections, and its emergency collections try to compact every object,
// each try asking again. These refusals make one episode, whose first one is
// printed and the others counted; the episode ends once the use has fallen an
// eighth of the budget below it again, that is once the script has let go of
// megabytes (what the engine's own compaction gives back stays well below),
// so that the next episode has to fill them first. A refusal with more room
// left is a request too large on its own: it is printed, but not the
// engine's retries of it (refusals counted only in refusedAllocations), and
// the same request asked again and again (a loop that catches its error)
// makes a run, printed once and then counted, until another request is
// refused or the task ends.
bool at_limit(const DukThread* dt, uint64_t used) {
    return used >= dt->budget || dt->budget - used < dt->budget / 8;
}

const char* const kRefusalSummary = "Sandbox maximum allocation size reached";

void print_refusal(RepeatLimiter& limiter, duk_size_t size, const char* fn) {
    char line[128];
    snprintf(line, sizeof(line), "Sandbox maximum allocation size reached, %ld requested in %s\n",
             static_cast<long>(size), fn);
    limiter.tell(line, nullptr, std::string(), kRefusalSummary);
}

void end_repeat_run(DukThread* dt) { dt->repeats.end(); }

void refuse(DukThread* dt, uint64_t used, duk_size_t size, const char* fn) {
    dt->refusedAllocations.fetch_add(1, std::memory_order_relaxed);
    // The same request as the last one refused: the same size, in the same function.
    const bool same = size == dt->lastRefusedSize && dt->lastRefusedIn && strcmp(fn, dt->lastRefusedIn) == 0;
    if (dt->gate.retrying && same) {
        dt->refusals.again();
        return;
    }
    if (at_limit(dt, used)) {
        dt->lastRefusedSize = size;
        dt->lastRefusedIn = fn;
        if (dt->refusals.again()) return;
        end_repeat_run(dt);
        print_refusal(dt->refusals, size, fn);
    } else {
        if (same && dt->repeats.again()) return;
        end_repeat_run(dt);
        dt->lastRefusedSize = size;
        dt->lastRefusedIn = fn;
        print_refusal(dt->repeats, size, fn);
    }
}

// After the use fell to `used`: the end of a refusal episode.
void note_use(DukThread* dt, uint64_t used) {
    if (!dt->refusals.open() || at_limit(dt, used)) return;
    dt->refusals.end();
}

// While the engine makes the error of a failed allocation (and enters its
// catch), or enters a try whose catcher entry the budget has no room for, a
// request beyond the budget is granted from the reserve above it.
bool within_error_reserve(const DukThread* dt, uint64_t others, duk_size_t size) {
    const uint64_t limit = dt->budget + kSandboxErrorReserve;
    return (dt->gate.makingError || dt->gate.enteringTry) && size <= limit && others <= limit - size;
}

void* raw_alloc(DukThread* dt, size_t size) { return dt->arena ? dt->arena->alloc(size) : malloc(size); }
void* raw_resize(DukThread* dt, void* raw, size_t size) {
    return dt->arena ? dt->arena->resize(raw, size) : realloc(raw, size);
}
void raw_release(DukThread* dt, void* raw, size_t size) {
    if (dt->arena) {
        dt->arena->release(raw, size);
    } else {
        free(raw);
    }
}

inline uint64_t header_size(void* block) {
    uint64_t size;
    memcpy(&size, static_cast<char*>(block) - kHeader, sizeof(size));
    return size;
}

void* sandbox_alloc_named(DukThread* dt, duk_size_t size, const char* fn) {
    uint64_t used = dt->usedBytes.load(std::memory_order_relaxed);
    // Compared against what is left, so the check cannot overflow.
    if ((size > dt->budget || used > dt->budget - size) && !within_error_reserve(dt, used, size)) {
        refuse(dt, used, size, fn);
        return nullptr;
    }
    char* raw = static_cast<char*>(raw_alloc(dt, size + kHeader));
    if (!raw) return nullptr;
    uint64_t hdr = size;
    memcpy(raw, &hdr, sizeof(hdr));
    dt->usedBytes.store(used + size, std::memory_order_relaxed);
    return raw + kHeader;
}
}  // namespace

void* sandbox_alloc(void* udata, duk_size_t size) {
    if (size == 0) return nullptr;
    return sandbox_alloc_named(static_cast<DukThread*>(udata), size, "sandbox_alloc");
}

void* sandbox_realloc(void* udata, void* ptr, duk_size_t size) {
    DukThread* dt = static_cast<DukThread*>(udata);
    if (!ptr) {
        if (size == 0) return nullptr;
        return sandbox_alloc_named(dt, size, "sandbox_realloc");
    }
    uint64_t old = header_size(ptr);
    uint64_t used = dt->usedBytes.load(std::memory_order_relaxed);
    if (size == 0) {
        dt->usedBytes.store(used - old, std::memory_order_relaxed);
        raw_release(dt, static_cast<char*>(ptr) - kHeader, old + kHeader);
        note_use(dt, used - old);
        return nullptr;
    }
    uint64_t others = used - old;
    if ((size > dt->budget || others > dt->budget - size) && !within_error_reserve(dt, others, size)) {
        refuse(dt, used, size, "sandbox_realloc");
        return nullptr;
    }
    char* raw = static_cast<char*>(raw_resize(dt, static_cast<char*>(ptr) - kHeader, size + kHeader));
    if (!raw) return nullptr;
    uint64_t hdr = size;
    memcpy(raw, &hdr, sizeof(hdr));
    dt->usedBytes.store(others + size, std::memory_order_relaxed);
    if (size < old) note_use(dt, others + size);
    return raw + kHeader;
}

void sandbox_free(void* udata, void* ptr) {
    if (!ptr) return;
    DukThread* dt = static_cast<DukThread*>(udata);
    const uint64_t size = header_size(ptr);
    const uint64_t used = dt->usedBytes.fetch_sub(size, std::memory_order_relaxed) - size;
    raw_release(dt, static_cast<char*>(ptr) - kHeader, size + kHeader);
    note_use(dt, used);
}

void sandbox_end_refusal_run(DukThread* dt) { end_repeat_run(dt); }

void sandbox_fatal(void* udata, const char* msg) {
    DukThread* dt = static_cast<DukThread*>(udata);
    if (dt && dt->makingHeap) throw SandboxHeapNotMade();
    if (dt) {
        dt->finished = 1;
        dt->state = TASK_FATAL;
    }
    diag_err("(%s) FATAL: %s\n", "void sandbox_fatal(void*, const char*)", msg ? msg : "no message");
    exit(1);
}
