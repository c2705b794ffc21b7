// The settings of the program's allocator, jemalloc, which the program and its
// test and benchmark programs are linked with in the normal build (the
// sanitizer builds run on their sanitizer's allocator, which must see every
// block). jemalloc reads this string as it starts, before main; its
// environment variable MALLOC_CONF, when set, comes after it.
//
// - background_thread: jemalloc's own threads give the freed pages of every
//   arena back to the system on a time decay, also while the program is idle,
//   so what ended tasks and dropped sample blocks held goes back by itself;
// - dirty_decay_ms 1000, muzzy_decay_ms 0: a freed page is kept for reuse for
//   about a second (a loop that makes and drops blocks of many megabytes
//   reuses them without faulting every page in again), then given back at
//   once (no second, "muzzy" stage that would keep it counted as resident);
// - oversize_threshold 0: large blocks stay in the arena of their thread,
//   under the same decay, instead of one shared arena that gives each of them
//   back as soon as it is freed.
// A task's heap has an arena of its own besides (HeapArena), destroyed whole
// when the heap is gone; the copies that a growing object leaves behind there
// go back at once, without waiting for the decay.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,oversize_threshold:0";
}

// Under a limit of the address space (ulimit -v, or -d, which counts the
// same mappings), the allocator's automatic arenas are all made as the
// program starts. The allocator makes one when a thread first needs it, and
// one that cannot be made then (no address space left) is not an allocation
// that fails: the allocator goes on with no arena and the process dies in
// it. Made beforehand (about 2 MiB of address space each, a few KiB of
// memory), every later want of space is an allocation that answers null,
// which the program refuses as such. Without a limit the arenas are made as
// threads come, as before.
#include <sys/resource.h>

#include <cstddef>
#include <initializer_list>

extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

namespace {
bool address_space_limited() {
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit;
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

// Binding this thread to each automatic arena in turn makes it; the thread
// goes back to its own arena at the end.
__attribute__((constructor)) void make_automatic_arenas() {
    if (!address_space_limited()) return;
    unsigned count = 0, own = 0;
    size_t len = sizeof(count);
    if (mallctl("opt.narenas", &count, &len, nullptr, 0) != 0) return;
    len = sizeof(own);
    if (mallctl("thread.arena", &own, &len, nullptr, 0) != 0) return;
    for (unsigned i = 0; i < count; i++)
        if (mallctl("thread.arena", nullptr, nullptr, &i, sizeof(i)) != 0) break;
    mallctl("thread.arena", nullptr, nullptr, &own, sizeof(own));
}
}  // namespace
