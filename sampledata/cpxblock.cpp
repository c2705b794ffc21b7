/*
 * Allocates, copies, converts, measures and frees sample blocks, each a malloc'd record with its
 * sample buffer allocated separately. New and converted CpxBlocks take their number from a
 * process-wide atomic counter, while copies keep the source's number. A block is released with its
 * matching free_ function, which frees the sample buffer, any attribute text and the record. A
 * 16-bit CpxBlock becomes a float one in place through do_cs16_to_f32, and a CS16Block becomes a
 * CpxBlock by handing its buffer to a new record in cpx_block_from_cs16.
 */
#include "sampledata/cpxblock.h"

#include <cstdlib>
#include <cstring>

#include "sampledata/sampleconvert.h"

namespace {
std::atomic<uint32_t> g_blockCounter{0};
}  // namespace

// Pre-increment, so the first number handed out is 1.
uint32_t next_block_id() { return ++g_blockCounter; }

namespace {

// calloc zeroes the record, so length is 0 and attribute is null, and samples stays null when n is
// 0.
CpxBlock* make_cpx_block(uint32_t n, uint32_t c, bool zero) {
    if (c == 0) c = 1;
    CpxBlock* b = static_cast<CpxBlock*>(calloc(1, sizeof(CpxBlock)));
    if (!b) return nullptr;
    b->id = next_block_id();
    b->channels = c;
    b->capacity = n;
    b->floatdata = 1;
    if (n > 0) {
        uint64_t count = static_cast<uint64_t>(n) * c;
        // The product is formed in 64 bits and checked so that the byte size fits size_t before it
        // is computed.
        if (count > SIZE_MAX / sizeof(TYPECPX)) {
            free(b);
            return nullptr;
        }
        b->samples = alloc_sample_memory(static_cast<size_t>(count) * sizeof(TYPECPX), 64, zero);
        if (!b->samples) {
            free(b);
            return nullptr;
        }
    }
    return b;
}

}  // namespace

CpxBlock* new_cpx_block(uint32_t n, uint32_t c) { return make_cpx_block(n, c, true); }
CpxBlock* new_cpx_block_unfilled(uint32_t n, uint32_t c) { return make_cpx_block(n, c, false); }

void zero_unfilled_samples(CpxBlock* b) {
    // Returns early when nothing lies past the valid samples.
    if (!b || !b->samples || !b->floatdata || b->length >= b->capacity) return;
    const size_t channels = b->channels ? b->channels : 1;
    const size_t valid = channels * b->length;
    // For example, 2 channels, length 3 and capacity 5 give 6 valid samples, and the 4 samples
    // from index 6 up to index 10 are cleared.
    memset(b->cpx() + valid, 0, (channels * b->capacity - valid) * sizeof(TYPECPX));
}

CpxBlock* copy_cpx_block(const CpxBlock* src) {
    if (!src) return nullptr;
    CpxBlock* b = static_cast<CpxBlock*>(malloc(sizeof(CpxBlock)));
    if (!b) return nullptr;
    *b = *src;
    // The struct copy shares the source's pointers, so they are cleared first. An early failure
    // then frees nothing that belongs to the source.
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
        // Only length samples per channel are copied, not capacity, so the copy's buffer fits
        // exactly and capacity is set to match.
        uint64_t count = static_cast<uint64_t>(src->length) * src->channels;
        if (count > SIZE_MAX / sizeof(TYPECPX)) {
            free(b->attribute);
            free(b);
            return nullptr;
        }
        // The per-sample size follows floatdata, so a 16-bit block copies 4 bytes per sample.
        size_t bytes = static_cast<size_t>(count) * block_sample_size(src);
        if (bytes > 0) {
            b->samples = alloc_sample_memory(bytes, 64, false);  // filled right below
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

uint64_t cpx_block_bytes(const CpxBlock* block) {
    if (!block) return 0;
    uint64_t bytes = sizeof(CpxBlock);
    if (block->samples)
        bytes += static_cast<uint64_t>(block->capacity) * (block->channels ? block->channels : 1) *
                 block_sample_size(block);
    // The + 1 counts the string's terminating nul.
    if (block->attribute) bytes += strlen(block->attribute) + 1;
    return bytes;
}

bool do_cs16_to_f32(CpxBlock* b) {
    if (!b || b->floatdata) return true;
    size_t count = static_cast<size_t>(b->length) * b->channels;
    TYPECPX* out = nullptr;
    if (count > 0) {
        out = static_cast<TYPECPX*>(alloc_sample_memory(count * sizeof(TYPECPX), 64, false));
        if (!out) return false;
        // The conversion happens before the old buffer is freed, so a failed allocation leaves the
        // block untouched.
        cs16_to_cpx(b->cs16(), out, count, cs16_scale(b->fullScale), b->dcOffset);
    }
    free_sample_buffer(b->samples);
    // With length 0 the block ends up with no buffer at all.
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

uint64_t float_block_bytes(const FloatBlock* block) {
    if (!block) return 0;
    uint64_t bytes = sizeof(FloatBlock);
    if (block->samples) bytes += static_cast<uint64_t>(block->capacity) * sizeof(float);
    return bytes;
}

CS16Block* new_cs16_block(uint32_t n, uint32_t c) {
    if (c == 0) c = 1;
    CS16Block* b = static_cast<CS16Block*>(calloc(1, sizeof(CS16Block)));
    if (!b) return nullptr;
    b->channels = c;
    b->capacity = n;
    if (n > 0) {
        const uint64_t count = static_cast<uint64_t>(n) * c;
        // Each I/Q pair is two int16 values, so the buffer takes count * 4 bytes.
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
        // Freeing the source here means the caller never keeps ownership, even on failure.
        free_cs16_block(b);
        return nullptr;
    }
    block->id = next_block_id();
    block->floatdata = 0;
    block->channels = b->channels ? b->channels : 1;
    block->length = b->length;
    block->capacity = b->length;
    // The buffer changes owner rather than being copied. free(b) below releases only the record,
    // whereas free_cs16_block would also release the buffer.
    block->samples = b->samples;
    block->timestamp = b->timestamp;
    block->centerFrequency = b->centerFrequency;
    block->sampleRate = b->sampleRate;
    block->fullScale = b->fullScale;
    block->dcOffset = b->dcOffset;
    free(b);
    return block;
}
