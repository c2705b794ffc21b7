// An allocator arena of its own for one engine heap: the heap's blocks come
// from it, and once the heap is gone the arena is given back whole, however
// many blocks the heap had. A few arenas are reset and kept for the next
// heaps: their pages are then free pages of the arena, which the allocator
// gives back to the system on its time decay (about a second,
// main/allocatorconfig.cpp), and a task started soon after another ended
// takes them back already mapped, without faulting them in again. The others
// are destroyed, their pages and metadata going back at once.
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
    // a resize to 0 frees). One thread at a time.
    void* alloc(size_t size);
    void* resize(void* block, size_t size);
    void release(void* block);

private:
    // The allocator's flags that name the arena and its thread cache (a free
    // names the cache only); 0 for the plain family.
    int m_allocFlags = 0;
    int m_freeFlags = 0;
    unsigned m_arena = 0;
    unsigned m_cache = 0;
    bool m_hasCache = false;
};
