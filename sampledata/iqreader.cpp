/*
 * Helpers shared by IQReader implementations: failure texts for an open or a size check, and the
 * steps that begin and end each readBlock.
 */
#include "sampledata/iqreader.h"

#include <cerrno>
#include <cstring>

std::string open_failure(int err) { return err == ECANCELED ? std::string() : std::string(strerror(err)); }

std::string size_failure(int64_t bytes, int sampleBytes) {
    if (bytes <= 0) return "the file is empty";
    if (bytes >= sampleBytes) return std::string();
    return "the file holds " + std::to_string(bytes) + " bytes, less than one sample of " +
           std::to_string(sampleBytes) + " bytes";
}

CpxBlock* begin_reader_block(bool readable, int64_t position, int64_t count, uint32_t maxSamples) {
    if (!readable || position >= count || maxSamples == 0) return nullptr;
    const int64_t left = count - position;
    // With count 100000, position 98000 and maxSamples 65536, left is 2000, so the block holds
    // 2000 samples.
    const uint32_t n = left < maxSamples ? static_cast<uint32_t>(left) : maxSamples;
    // The read overwrites the samples: no zero-fill first.
    CpxBlock* b = new_cpx_block_unfilled(n, 1);
    if (!b) return nullptr;
    b->id = 0;
    b->timestamp = position;
    return b;
}

CpxBlock* end_reader_block(CpxBlock* b, size_t got) {
    if (!b) return nullptr;
    if (got == 0) {
        free_cpx_block(b);
        return nullptr;
    }
    // A short read sets the length to got, clamped to capacity. For example, 1500 of 2000 gives
    // length 1500.
    b->length = static_cast<uint32_t>(got < b->capacity ? got : b->capacity);
    zero_unfilled_samples(b);
    return b;
}
