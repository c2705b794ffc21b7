#include "base/heaparena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

// jemalloc's own interface, resolved when the program is linked with it. The
// references are weak: without jemalloc they are null, and every arena is the
// plain malloc family.
extern "C" {
void* mallocx(size_t size, int flags) __attribute__((weak));
void* rallocx(void* ptr, size_t size, int flags) __attribute__((weak));
void dallocx(void* ptr, int flags) __attribute__((weak));
size_t nallocx(size_t size, int flags) __attribute__((weak));
int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) __attribute__((weak));
}

namespace {
// jemalloc's MALLOCX_ARENA and MALLOCX_TCACHE (jemalloc/jemalloc.h).
int arena_flag(unsigned arena) { return static_cast<int>((arena + 1) << 20); }
int cache_flag(unsigned cache) { return static_cast<int>((cache + 2) << 8); }
constexpr int kNoCache = 1 << 8;  // MALLOCX_TCACHE_NONE

// Arenas that no heap uses. Their thread caches are not kept with them: a
// cache flushed for keeping is made again at its next use, inside the
// allocation that uses it, where a cache that cannot be made (no address
// space left) fails every later use of its number for good. Each heap makes
// its cache as it starts (tcache.create, which answers an error instead).
std::mutex g_idleLock;
std::vector<unsigned>* g_idle = new std::vector<unsigned>();  // kept until the process ends

// Idle arenas kept for the next heaps: enough for tasks that come and go a
// few at a time. The arenas of a larger burst are destroyed as its tasks
// end, so that their metadata (a few hundred KiB each) goes back too.
constexpr size_t kMaxIdle = 8;

// Blocks from this size up are large. A large block freed right after the
// last large one was made (no large block made or freed in between) has been
// replaced by it when that one is larger by at most a quarter: the engine has
// moved an object into a larger copy (an array's or an object's properties
// grow by an eighth). Values of other sizes that a script makes and drops in
// turn are left to the decay. Below 2 MiB the copies an array leaves behind
// are left to the decay too: they are a few MiB in all, and the arena's purge
// at each of them (its free pages then faulted in again) cost a burst of
// tasks that each grow an array to 1.6 MB 6 % of its time; the first purge
// from 2 MiB up takes them back with the rest.
constexpr size_t kLargeBlock = 2 << 20;
bool replaces(size_t made, size_t freed) { return made > freed && made - freed <= freed / 4; }

// A block this large comes from the arena's pages themselves, not from a
// slab of small blocks (jemalloc's smallest large size class).
constexpr size_t kWakeBlock = 16 << 10;

// The allocator's background thread that gives the arena's free pages back
// (one serves every fourth arena, and sleeps without end while none of them
// has free pages) is woken by the free of an arena's pages, but not by those
// of a reset, which runs with that thread paused. Made and freed after the
// reset, one block of the arena's own pages wakes it, and the reset's pages
// then go back on the decay as freed pages do.
void wake_decay(unsigned arena) {
    void* block = mallocx(kWakeBlock, arena_flag(arena) | kNoCache);
    if (block) dallocx(block, kNoCache);
}

void destroy(unsigned arena) {
    char name[64];
    snprintf(name, sizeof(name), "arena.%u.destroy", arena);
    mallctl(name, nullptr, nullptr, nullptr, 0);
}

bool take_idle(unsigned& out) {
    std::lock_guard<std::mutex> lock(g_idleLock);
    if (g_idle->empty()) return false;
    out = g_idle->back();
    g_idle->pop_back();
    return true;
}
}  // namespace

bool HeapArena::available() { return mallocx && rallocx && dallocx && nallocx && mallctl; }

HeapArena::HeapArena() {
    if (!available()) return;
    if (!take_idle(m_arena)) {
        size_t len = sizeof(m_arena);
        if (mallctl("arenas.create", &m_arena, &len, nullptr, 0) != 0) return;
    }
    // A thread cache of the heap's own: the threads' automatic caches would
    // mix blocks of several arenas, and an arena can be reset only once no
    // cache holds any of its blocks. Without one, every call goes to the
    // arena itself.
    size_t len = sizeof(m_cache);
    m_hasCache = mallctl("tcache.create", &m_cache, &len, nullptr, 0) == 0;
    m_freeFlags = m_hasCache ? cache_flag(m_cache) : kNoCache;
    m_allocFlags = arena_flag(m_arena) | m_freeFlags;
}

HeapArena::~HeapArena() {
    if (!separate()) return;
    // Its blocks go back to the arena with it.
    if (m_hasCache) mallctl("tcache.destroy", nullptr, nullptr, &m_cache, sizeof(m_cache));
    // An arena whose heap made a large block is destroyed, its pages going
    // back at once as the C library gives back the large blocks of a heap that
    // is freed: reset, they would wait for the decay, and the next task, which
    // may start before this heap is gone, takes another arena and grows beside
    // them.
    bool keep = !m_madeLarge;
    if (keep) {
        std::lock_guard<std::mutex> lock(g_idleLock);
        keep = g_idle->size() < kMaxIdle;
    }
    char name[64];
    snprintf(name, sizeof(name), "arena.%u.reset", m_arena);
    // An arena that cannot be reset serves no other heap.
    if (keep && mallctl(name, nullptr, nullptr, nullptr, 0) == 0) {
        wake_decay(m_arena);
        std::lock_guard<std::mutex> lock(g_idleLock);
        if (g_idle->size() < kMaxIdle) {
            try {
                g_idle->push_back(m_arena);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    destroy(m_arena);
}

void* HeapArena::alloc(size_t size) {
    if (size == 0) return nullptr;
    if (!separate()) return malloc(size);
    if (size >= kLargeBlock) {
        m_lastLarge = size;
        m_madeLarge = true;
    }
    return mallocx(size, m_allocFlags);
}

void* HeapArena::resize(void* block, size_t size) {
    if (!block) return alloc(size);
    if (size == 0) {
        release(block, 0);
        return nullptr;
    }
    if (!separate()) return realloc(block, size);
    if (size >= kLargeBlock) m_madeLarge = true;
    return rallocx(block, size, m_allocFlags);
}

void HeapArena::release(void* block, size_t size) {
    if (!block) return;
    if (!separate()) {
        free(block);
        return;
    }
    if (size < kLargeBlock) {
        dallocx(block, m_freeFlags);
        return;
    }
    const size_t made = m_lastLarge;
    m_lastLarge = 0;
    // Left behind by its copy in a larger size class (the allocator's sizes:
    // a block replaced within its class is one that the next copy reuses).
    const size_t usable = replaces(made, size) ? nallocx(size, m_allocFlags) : 0;
    if (usable == 0 || nallocx(made, m_allocFlags) <= usable) {
        dallocx(block, m_freeFlags);
        return;
    }
    // Its pages go back now, while they are still the heap's: the arena's
    // purge below does nothing while the allocator's background thread is
    // purging the same arena, which it does for a second after an arena
    // that held a heap before is reset and handed to the next one.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + usable) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    dallocx(block, m_freeFlags);
    // And with it the arena's other free pages: the smaller copies before it.
    char name[64];
    snprintf(name, sizeof(name), "arena.%u.purge", m_arena);
    mallctl(name, nullptr, nullptr, nullptr, 0);
}
