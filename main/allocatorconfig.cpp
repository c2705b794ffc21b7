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
