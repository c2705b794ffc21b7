// An allocator arena of its own for one engine heap: the heap's blocks come
// from it, and once the heap is gone the arena is given back whole, however
// many blocks the heap had. A few arenas are reset and kept for the next
// heaps: their pages are then free pages of the arena, which the allocator
// gives back to the system on its time decay (about a second,
// main/allocatorconfig.cpp), and a task started soon after another ended
// takes them back already mapped, without faulting them in again. The others,
// and every arena whose heap made a large block (below), are destroyed, their
// pages and metadata going back at once.
//
// A large block freed right after a slightly larger one was made is what the
// engine leaves behind when it moves an object into a larger copy (an array's
// properties grow by an eighth at a time): that object never fits in it
// again, and an array grown to the heap's limit would hold every smaller copy
// it went through until the decay, three times the heap's budget at its
// peak. After such a free the arena's free pages go back to the system at
// once, as the C library gives back a large block. A block freed after one of
// its own size class was made (a loop that makes and drops values of one
// size) waits for the decay, for the next one to reuse.
//
// The arenas are those of the program's allocator (jemalloc, linked into the
// program and its test and benchmark programs in the normal build). Where the
// process runs on another allocator (the C library's, or a sanitizer's, which
// must see every block), an arena is the plain malloc family and separate()
// is false; its blocks go back one by one, as they are freed.
#pragma once
#include <cstddef>

class HeapArena {
public:
    HeapArena();
    // Gives the arena back with every block still in it (reset for the next
    // heap, or destroyed): only once nothing uses its blocks any more.
    ~HeapArena();
    HeapArena(const HeapArena&) = delete;
    HeapArena& operator=(const HeapArena&) = delete;

    // Whether the process's allocator has arenas to make (jemalloc's).
    static bool available();
    // Whether this arena is one of its own (false: the plain malloc family,
    // also when the allocator had no arena or thread cache left to make).
    bool separate() const { return m_allocFlags != 0; }

    // malloc, realloc and free, in this arena (no block for 0 bytes: null, and
    // a resize to 0 frees). A block is released with the size it was made or
    // last resized with (0 where that is not known). One thread at a time.
    void* alloc(size_t size);
    void* resize(void* block, size_t size);
    void release(void* block, size_t size);

private:
    // The allocator's flags that name the arena and its thread cache (a free
    // names the cache only); 0 for the plain family.
    int m_allocFlags = 0;
    int m_freeFlags = 0;
    unsigned m_arena = 0;
    unsigned m_cache = 0;
    bool m_hasCache = false;
    // The size of the last large block made, until a large block is freed
    // (0: none).
    size_t m_lastLarge = 0;
    // Whether a large block was ever made or resized to (the arena is then
    // destroyed, not kept).
    bool m_madeLarge = false;
};
