/*
 * Allocates sample memory aligned to 64 bytes, or to a 2 MiB huge page from 4 MiB up, optionally
 * zeroed.
 */
#include "sampledata/largebuffer.h"

#include <sys/mman.h>

#include <cstring>

#include "sampledata/cpxblock.h"

namespace {
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kLarge = 4u << 20;
}  // namespace

void* alloc_large_buffer(size_t bytes, bool zero) {
    if (bytes == 0) return nullptr;
    size_t align = bytes >= kLarge ? kHugePage : 64;
    void* p = alloc_sample_memory(bytes, align, false);
    if (!p) return nullptr;
    // A 5 MiB request with 2 MiB alignment rounds up to 6 MiB.
    size_t rounded = (bytes + align - 1) & ~(align - 1);
    if (align == kHugePage) madvise(p, rounded, MADV_HUGEPAGE);
    if (zero) memset(p, 0, rounded);
    return p;
}
