#include "sampledata/samplememory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/diag.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_ASAN 1
#endif
#endif

#ifdef ORV_ASAN
#include <sanitizer/asan_interface.h>
#define POISON_SAMPLES(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON_SAMPLES(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON_SAMPLES(p, n) ((void)(p), (void)(n))
#define UNPOISON_SAMPLES(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr const char* kBudgetVariable = "ORVANTIS_SAMPLE_MEMORY";

// Buffers from kMappedMin on are pages of their own; from kHugeMin on they
// lie on huge-page boundaries.
constexpr size_t kMappedMin = 64u << 10;
constexpr size_t kPage = 4096;
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kHugeMin = 4u << 20;

// The free lists hold at most kMaxRecycled buffers, at most an eighth of the
// budget and at most kMaxRecycledBytes, each for at most kRecycleMs: about
// as long as the program's allocator keeps the pages it frees (a stream's
// next block of the same size comes within milliseconds; what a script or an
// ended task let go is back with the system within a second or two).
constexpr size_t kMaxRecycled = 64;
constexpr uint64_t kMaxRecycledBytes = uint64_t(1) << 30;
constexpr int64_t kRecycleMs = 1000;

uint64_t physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t initial_budget() {
    uint64_t half = physical_memory() / 2;
    const char* text = getenv(kBudgetVariable);
    if (!text) return half;
    uint64_t bytes = parse_sample_memory_size(text);
    if (bytes == 0) {
        diag_err("%s=\"%s\" is not a size; sample buffers may take %llu bytes.\n", kBudgetVariable, text,
                 static_cast<unsigned long long>(half));
        return half;
    }
    return bytes;
}

size_t mapped_alignment(size_t bytes) { return bytes >= kHugeMin ? kHugePage : kPage; }

// Fresh zero-filled pages; huge-page aligned from kHugeMin on.
void* map_pages(size_t bytes) {
    if (bytes < kHugeMin) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    if (bytes > SIZE_MAX - kHugePage) return nullptr;
    const size_t span = bytes + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = aligned + bytes;
    if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

struct LiveBuffer {
    size_t bytes;     // what the budget counts
    bool mapped;      // pages of its own (else from the heap)
    bool recycled;    // waiting in the free list
};

struct Recycled {
    void* p;
    size_t bytes;
    int64_t freedAt;  // steadyMs
};

// The sample buffers made and not yet returned to the system, with their
// sizes; the free list, oldest first; and the sums the budget checks.
//
// Allocations and releases return the buffers that waited kRecycleMs as they
// pass; for a process that stops allocating, one sweeper thread returns them
// as well. It starts with the first buffer that enters the free list, sleeps
// until the oldest one is due while the list holds any, and without a
// deadline while it is empty, until a release fills it again. It is detached
// and touches only this object, which is never destroyed: it holds no exit
// back, and no exit pulls anything from under it.
class SampleMemory {
public:
    void* allocate(size_t bytes, size_t alignment, bool zero);
    void release(void* p);

    uint64_t budget() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_budget;
    }
    void setBudget(uint64_t bytes) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_budget = bytes;
    }
    uint64_t inUse() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_used;
    }
    uint64_t recycled() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_recycledBytes;
    }

private:
    // Under m_lock: moves the oldest buffer of the free list to `out`, to be
    // unmapped once the lock is released.
    void evictOldest(std::vector<Recycled>& out);
    void expire(int64_t now, std::vector<Recycled>& out);
    // The sweeper's loop, and its start (false: no thread could be made; a
    // later release tries again).
    void sweep();
    bool startSweeper();
    uint64_t recycleLimit() const { return std::min<uint64_t>(m_budget / 8, kMaxRecycledBytes); }
    static void unmap(const std::vector<Recycled>& gone);

    std::mutex m_lock;
    std::unordered_map<void*, LiveBuffer> m_live;
    std::deque<Recycled> m_free;
    uint64_t m_used = 0;           // buffers in use
    uint64_t m_recycledBytes = 0;  // buffers in the free list
    uint64_t m_budget = initial_budget();
    // Under m_lock: the sweeper runs (or is being started); it waits for a
    // release that fills the free list (no deadline).
    bool m_sweeperStarted = false;
    bool m_sweeperIdle = false;
    std::condition_variable m_sweep;
};

void SampleMemory::evictOldest(std::vector<Recycled>& out) {
    Recycled r = m_free.front();
    m_free.pop_front();
    m_recycledBytes -= r.bytes;
    m_live.erase(r.p);
    out.push_back(r);
}

void SampleMemory::expire(int64_t now, std::vector<Recycled>& out) {
    while (!m_free.empty() && now - m_free.front().freedAt > kRecycleMs) evictOldest(out);
}

void SampleMemory::sweep() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_free.empty()) {
            m_sweeperIdle = true;
            m_sweep.wait(lock, [this] { return !m_sweeperIdle; });
            continue;
        }
        // The oldest buffer is due once it waited more than kRecycleMs.
        const int64_t now = steadyMs();
        const int64_t due = m_free.front().freedAt + kRecycleMs + 1;
        if (now < due) {
            m_sweep.wait_for(lock, std::chrono::milliseconds(due - now));
            continue;
        }
        std::vector<Recycled> gone;
        expire(now, gone);
        lock.unlock();
        unmap(gone);
        lock.lock();
    }
}

bool SampleMemory::startSweeper() {
    try {
        std::thread(&SampleMemory::sweep, this).detach();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void SampleMemory::unmap(const std::vector<Recycled>& gone) {
    for (const Recycled& r : gone) {
        // The pages may be mapped again for anything: no poison may stay on them.
        UNPOISON_SAMPLES(r.p, r.bytes);
        munmap(r.p, r.bytes);
    }
}

void* SampleMemory::allocate(size_t bytes, size_t alignment, bool zero) {
    if (bytes == 0 || alignment < 64 || (alignment & (alignment - 1)) != 0) return nullptr;
    const bool mapped = bytes >= kMappedMin && alignment <= mapped_alignment(bytes);
    const size_t unit = mapped ? kPage : alignment;
    const size_t charged = (bytes + unit - 1) & ~(unit - 1);
    if (charged < bytes) return nullptr;

    void* reused = nullptr;
    bool refused = false;
    std::vector<Recycled> gone;
    {
        // The bytes are taken from the budget before the allocation, so that
        // threads allocating at once cannot pass it together.
        std::lock_guard<std::mutex> guard(m_lock);
        expire(steadyMs(), gone);
        if (mapped) {
            for (auto it = m_free.rbegin(); it != m_free.rend(); ++it) {
                if (it->bytes != charged) continue;
                reused = it->p;
                m_free.erase(std::next(it).base());
                m_recycledBytes -= charged;
                m_used += charged;
                m_live[reused].recycled = false;
                // Unpoisoned before the lock goes: from here on it is the caller's.
                UNPOISON_SAMPLES(reused, charged);
                break;
            }
        }
        if (!reused) {
            // The free list gives its room back before an allocation fails.
            while (!m_free.empty() && m_used + m_recycledBytes + charged > m_budget) evictOldest(gone);
            refused = charged > m_budget || m_used > m_budget - charged;
            if (!refused) m_used += charged;
        }
    }
    unmap(gone);
    if (refused) return nullptr;
    if (reused) {
        if (zero) memset(reused, 0, charged);
        return reused;
    }
    void* p = mapped ? map_pages(charged) : aligned_alloc(alignment, charged);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!p) {
            m_used -= charged;
            return nullptr;
        }
        m_live[p] = LiveBuffer{charged, mapped, false};
    }
    // Fresh pages are zero already.
    if (zero && !mapped) memset(p, 0, charged);
    return p;
}

void SampleMemory::release(void* p) {
    std::vector<Recycled> gone;
    bool heap = false;
    bool start = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const int64_t now = steadyMs();
        expire(now, gone);
        auto it = m_live.find(p);
        if (it == m_live.end()) {
            heap = true;  // not made here: heap memory of another origin
        } else if (it->second.recycled) {
            diag_err("free_sample_buffer(%p): the buffer was freed before\n", p);
            abort();
        } else {
            const LiveBuffer b = it->second;
            m_used -= b.bytes;
            if (!b.mapped) {
                m_live.erase(it);
                heap = true;
            } else if (b.bytes <= recycleLimit()) {
                it->second.recycled = true;
                POISON_SAMPLES(p, b.bytes);
                m_free.push_back(Recycled{p, b.bytes, now});
                m_recycledBytes += b.bytes;
                while (m_free.size() > kMaxRecycled || m_recycledBytes > recycleLimit() ||
                       m_used + m_recycledBytes > m_budget)
                    evictOldest(gone);
                if (!m_free.empty()) {
                    if (!m_sweeperStarted) {
                        m_sweeperStarted = true;
                        start = true;
                    } else if (m_sweeperIdle) {
                        m_sweeperIdle = false;
                        wake = true;
                    }
                }
            } else {
                m_live.erase(it);
                gone.push_back(Recycled{p, b.bytes, now});
            }
        }
    }
    if (heap) free(p);
    unmap(gone);
    if (wake) m_sweep.notify_one();
    if (start && !startSweeper()) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sweeperStarted = false;
    }
}

SampleMemory& sample_memory() {
    // Kept until the process ends: threads may free buffers at exit.
    static SampleMemory* m = new SampleMemory();
    return *m;
}

}  // namespace

uint64_t parse_sample_memory_size(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) p++;
    if (!isdigit(static_cast<unsigned char>(*p))) return 0;
    uint64_t value = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    unsigned shift = 0;
    switch (toupper(static_cast<unsigned char>(*p))) {
        case 'K': shift = 10; p++; break;
        case 'M': shift = 20; p++; break;
        case 'G': shift = 30; p++; break;
        default: break;
    }
    while (isspace(static_cast<unsigned char>(*p))) p++;
    if (*p != '\0') return 0;
    if (value > (UINT64_MAX >> shift)) return 0;
    return value << shift;
}

uint64_t sample_memory_budget() { return sample_memory().budget(); }
uint64_t sample_memory_in_use() { return sample_memory().inUse(); }
uint64_t sample_memory_recycled() { return sample_memory().recycled(); }
void set_sample_memory_budget(uint64_t bytes) { sample_memory().setBudget(bytes); }

void* alloc_sample_memory(size_t bytes, size_t alignment, bool zero) {
    return sample_memory().allocate(bytes, alignment, zero);
}

void* alloc_sample_buffer(size_t bytes) { return alloc_sample_memory(bytes, 64, true); }

void free_sample_buffer(void* buffer) {
    if (buffer) sample_memory().release(buffer);
}
