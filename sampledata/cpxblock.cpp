#include "sampledata/cpxblock.h"

#include "base/diag.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "sampledata/sampleconvert.h"

namespace {
std::atomic<uint32_t> g_blockCounter{0};

constexpr const char* kBudgetVariable = "ORVANTIS_SAMPLE_MEMORY";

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

// The live sample buffers with their sizes, and their sum.
struct SampleMemory {
    std::mutex lock;
    std::unordered_map<void*, size_t> live;
    uint64_t used = 0;
    uint64_t budget = initial_budget();
};

SampleMemory& sample_memory() {
    // Kept until the process ends: threads may free buffers at exit.
    static SampleMemory* m = new SampleMemory();
    return *m;
}
}  // namespace

uint32_t next_block_id() { return ++g_blockCounter; }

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

uint64_t sample_memory_budget() {
    SampleMemory& m = sample_memory();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.budget;
}

uint64_t sample_memory_in_use() {
    SampleMemory& m = sample_memory();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.used;
}

void set_sample_memory_budget(uint64_t bytes) {
    SampleMemory& m = sample_memory();
    std::lock_guard<std::mutex> guard(m.lock);
    m.budget = bytes;
}

void* alloc_sample_memory(size_t bytes, size_t alignment, bool zero) {
    if (bytes == 0 || alignment < 64 || (alignment & (alignment - 1)) != 0) return nullptr;
    size_t rounded = (bytes + alignment - 1) & ~(alignment - 1);
    if (rounded < bytes) return nullptr;
    SampleMemory& m = sample_memory();
    {
        // The bytes are taken from the budget before the allocation, so that
        // threads allocating at once cannot pass it together.
        std::lock_guard<std::mutex> guard(m.lock);
        if (rounded > m.budget || m.used > m.budget - rounded) return nullptr;
        m.used += rounded;
    }
    void* p = aligned_alloc(alignment, rounded);
    {
        std::lock_guard<std::mutex> guard(m.lock);
        if (!p) {
            m.used -= rounded;
            return nullptr;
        }
        m.live[p] = rounded;
    }
    if (zero) memset(p, 0, rounded);
    return p;
}

void* alloc_sample_buffer(size_t bytes) { return alloc_sample_memory(bytes, 64, true); }

void free_sample_buffer(void* buffer) {
    if (!buffer) return;
    SampleMemory& m = sample_memory();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        auto it = m.live.find(buffer);
        if (it != m.live.end()) {
            m.used -= it->second;
            m.live.erase(it);
        }
    }
    free(buffer);
}

CpxBlock* new_cpx_block(uint32_t n, uint32_t c) {
    if (c == 0) c = 1;
    CpxBlock* b = static_cast<CpxBlock*>(calloc(1, sizeof(CpxBlock)));
    if (!b) return nullptr;
    b->id = next_block_id();
    b->channels = c;
    b->capacity = n;
    b->floatdata = 1;
    if (n > 0) {
        uint64_t count = static_cast<uint64_t>(n) * c;
        if (count > SIZE_MAX / sizeof(TYPECPX)) {
            free(b);
            return nullptr;
        }
        b->samples = alloc_sample_buffer(static_cast<size_t>(count) * sizeof(TYPECPX));
        if (!b->samples) {
            free(b);
            return nullptr;
        }
    }
    return b;
}

CpxBlock* copy_cpx_block(const CpxBlock* src) {
    if (!src) return nullptr;
    CpxBlock* b = static_cast<CpxBlock*>(malloc(sizeof(CpxBlock)));
    if (!b) return nullptr;
    *b = *src;
    b->samples = nullptr;
    b->attribute = nullptr;
    if (src->attribute) {
        b->attribute = strdup(src->attribute);
        if (!b->attribute) {
            free(b);
            return nullptr;
        }
    }
    if (src->samples) {
        uint64_t count = static_cast<uint64_t>(src->length) * src->channels;
        if (count > SIZE_MAX / sizeof(TYPECPX)) {
            free(b->attribute);
            free(b);
            return nullptr;
        }
        size_t bytes = static_cast<size_t>(count) * block_sample_size(src);
        if (bytes > 0) {
            b->samples = alloc_sample_buffer(bytes);
            if (!b->samples) {
                free(b->attribute);
                free(b);
                return nullptr;
            }
            memcpy(b->samples, src->samples, bytes);
        }
    }
    b->capacity = b->length;
    return b;
}

void free_cpx_block(CpxBlock* block) {
    if (!block) return;
    free_sample_buffer(block->samples);
    free(block->attribute);
    free(block);
}

bool do_cs16_to_f32(CpxBlock* b) {
    if (!b || b->floatdata) return true;
    size_t count = static_cast<size_t>(b->length) * b->channels;
    TYPECPX* out = nullptr;
    if (count > 0) {
        out = static_cast<TYPECPX*>(alloc_sample_buffer(count * sizeof(TYPECPX)));
        if (!out) return false;
        cs16_to_cpx(b->cs16(), out, count, cs16_scale(b->fullScale), b->dcOffset);
    }
    free_sample_buffer(b->samples);
    b->samples = out;
    b->capacity = b->length;
    b->floatdata = 1;
    return true;
}

FloatBlock* new_float_block(uint32_t n) {
    FloatBlock* b = static_cast<FloatBlock*>(calloc(1, sizeof(FloatBlock)));
    if (!b) return nullptr;
    b->capacity = n;
    if (n > 0) {
        b->samples = static_cast<float*>(alloc_sample_buffer(static_cast<size_t>(n) * sizeof(float)));
        if (!b->samples) {
            free(b);
            return nullptr;
        }
    }
    return b;
}

void free_float_block(FloatBlock* b) {
    if (!b) return;
    free_sample_buffer(b->samples);
    free(b);
}

CS16Block* new_cs16_block(uint32_t n, uint32_t c) {
    if (c == 0) c = 1;
    CS16Block* b = static_cast<CS16Block*>(calloc(1, sizeof(CS16Block)));
    if (!b) return nullptr;
    b->channels = c;
    b->capacity = n;
    if (n > 0) {
        const uint64_t count = static_cast<uint64_t>(n) * c;
        if (count > SIZE_MAX / (2 * sizeof(int16_t))) {
            free(b);
            return nullptr;
        }
        b->samples = static_cast<int16_t*>(alloc_sample_buffer(static_cast<size_t>(count) * 2 * sizeof(int16_t)));
        if (!b->samples) {
            free(b);
            return nullptr;
        }
    }
    return b;
}

void free_cs16_block(CS16Block* b) {
    if (!b) return;
    free_sample_buffer(b->samples);
    free(b);
}

CpxBlock* cpx_block_from_cs16(CS16Block* b) {
    if (!b) return nullptr;
    CpxBlock* block = static_cast<CpxBlock*>(calloc(1, sizeof(CpxBlock)));
    if (!block) {
        free_cs16_block(b);
        return nullptr;
    }
    block->id = next_block_id();
    block->floatdata = 0;
    block->channels = b->channels ? b->channels : 1;
    block->length = b->length;
    block->capacity = b->length;
    block->samples = b->samples;
    block->timestamp = b->timestamp;
    block->centerFrequency = b->centerFrequency;
    block->sampleRate = b->sampleRate;
    block->fullScale = b->fullScale;
    block->dcOffset = b->dcOffset;
    free(b);
    return block;
}
