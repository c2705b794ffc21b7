// Sample records passed by pointer between threads, and the queues that carry them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sampledata/blockingqueue.h"
#include "sampledata/samplememory.h"
#include "sampledata/typecpx.h"

// A block of complex samples. Plain record allocated with malloc; channels lie
// one after another in the one buffer (channel k begins at k * length).
struct CpxBlock {
    uint32_t id;
    uint8_t floatdata;        // 1: TYPECPX samples; 0: interleaved int16 I/Q pairs
    void* samples;            // 64-byte aligned, owned; null when no samples
    uint32_t channels;        // at least 1
    uint32_t length;          // valid samples per channel; 0 marks the end of a stream
    uint32_t capacity;        // samples per channel the buffer has room for
    int64_t timestamp;        // ms since the epoch (or a sample position for file blocks)
    int64_t centerFrequency;  // Hz
    uint64_t sampleRate;      // Hz
    float fullScale;          // magnitude of a 16-bit component that is 1.0
    float dcOffset;           // subtracted from each 16-bit component before scaling
    uint8_t gpsFix;
    double latitude;
    double longitude;
    double altitude;
    char* attribute;          // owned nul-terminated text or null

    TYPECPX* cpx() const { return static_cast<TYPECPX*>(samples); }
    int16_t* cs16() const { return static_cast<int16_t*>(samples); }

    // Takes the source's time of the first sample, centre frequency and rate.
    void copyHeaderFrom(const CpxBlock& src) {
        timestamp = src.timestamp;
        centerFrequency = src.centerFrequency;
        sampleRate = src.sampleRate;
    }
    // Takes the source's receiver position (GPS fix, latitude, longitude, altitude).
    void copyPositionFrom(const CpxBlock& src) {
        gpsFix = src.gpsFix;
        latitude = src.latitude;
        longitude = src.longitude;
        altitude = src.altitude;
    }
};

// Raw 16-bit I/Q block of a multi-frequency capture.
struct CS16Block {
    uint32_t id;
    int16_t* samples;         // interleaved I/Q pairs, 64-byte aligned, owned; null when no samples
    uint32_t channels;
    uint32_t length;
    uint32_t capacity;
    int64_t timestamp;
    int64_t centerFrequency;
    uint64_t sampleRate;
    float fullScale;
    float dcOffset;
};

// A block of real samples.
struct FloatBlock {
    uint32_t id;
    float* samples;           // plain heap allocation, owned
    uint32_t length;
    uint32_t capacity;
    int64_t timestamp;
    double sampleRate;
};

struct StreamControlMessage;

using CpxSampleQueue = BlockingQueue<CpxBlock>;
using CS16SampleQueue = BlockingQueue<CS16Block>;
using StreamControlQueue = BlockingQueue<StreamControlMessage>;

// The most samples (all channels together) that a block made on a script's
// request may hold: 2^27 complex samples, 1 GiB of float samples. Sizes from
// scripts above it are refused rather than allocated.
constexpr uint64_t kMaxBlockSamples = uint64_t(1) << 27;

// The process-wide block counter: answers the next block number (first is 1).
uint32_t next_block_id();

// Allocates a zeroed block with room for n samples in each of c channels (float
// samples, zero-filled). Null when the allocation fails or n * c overflows.
CpxBlock* new_cpx_block(uint32_t n, uint32_t c = 1);
// The same block, but its samples are not zero-filled (a recycled buffer holds
// what its last owner left): for a producer that writes all c * n samples, or
// that clears what it leaves with zero_unfilled_samples, before anyone else
// sees the block.
CpxBlock* new_cpx_block_unfilled(uint32_t n, uint32_t c = 1);
// Zero-fills the samples of a float block beyond its channels * length valid
// ones, up to channels * capacity.
void zero_unfilled_samples(CpxBlock* block);
// Deep copy (id included); the copy's capacity equals its length. Null on failure.
CpxBlock* copy_cpx_block(const CpxBlock* source);
void free_cpx_block(CpxBlock* block);
// The bytes a block holds: the record, its sample buffer and its attribute
// text (0 for null).
uint64_t cpx_block_bytes(const CpxBlock* block);

// Bytes per sample of a block of this kind.
inline size_t block_sample_size(const CpxBlock* b) { return b->floatdata ? sizeof(TYPECPX) : 4; }

// The conversion factor of the 16-bit rule: 1/fullScale when fullScale >= 1, else 1.
inline float cs16_scale(float fullScale) { return fullScale >= 1.0f ? 1.0f / fullScale : 1.0f; }

// Converts a block of interleaved 16-bit pairs to float samples in place
// (new buffer, floatdata = 1). Answers false when the new buffer could not be
// allocated (the block is left unchanged). A float block is left as it is.
bool do_cs16_to_f32(CpxBlock* block);

FloatBlock* new_float_block(uint32_t n);
void free_float_block(FloatBlock* block);
// The bytes a block holds: the record and its sample buffer (0 for null).
uint64_t float_block_bytes(const FloatBlock* block);

// Allocates a 16-bit block with room for n zeroed I/Q pairs in each of c
// channels (no buffer when n is 0). Null when the allocation fails or n * c
// overflows.
CS16Block* new_cs16_block(uint32_t n, uint32_t c = 1);
void free_cs16_block(CS16Block* block);
// Moves the pairs of a 16-bit block into a new 16-bit CpxBlock (floatdata 0,
// capacity = length, a new block number) and frees the 16-bit record. Takes
// the block in every case: null when the new record cannot be allocated, the
// samples then being freed with it.
CpxBlock* cpx_block_from_cs16(CS16Block* block);

struct CpxBlockDeleter {
    void operator()(CpxBlock* b) const { free_cpx_block(b); }
};
struct CS16BlockDeleter {
    void operator()(CS16Block* b) const { free_cs16_block(b); }
};
struct FloatBlockDeleter {
    void operator()(FloatBlock* b) const { free_float_block(b); }
};
using CpxBlockPtr = std::unique_ptr<CpxBlock, CpxBlockDeleter>;
using CS16BlockPtr = std::unique_ptr<CS16Block, CS16BlockDeleter>;
using FloatBlockPtr = std::unique_ptr<FloatBlock, FloatBlockDeleter>;
