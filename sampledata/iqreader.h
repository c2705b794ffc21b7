// Reads an IQ file block by block.
#pragma once
#include <cstdint>

#include "sampledata/cpxblock.h"

class IQReader {
public:
    virtual ~IQReader() = default;
    // A new float block of at most maxSamples samples (the caller owns it),
    // or null at the end of the file.
    virtual CpxBlock* readBlock(uint32_t maxSamples) = 0;
    // Back to the first sample.
    virtual bool rewind() = 0;
    // Samples (frames) in the file.
    virtual int64_t getSampleCount() = 0;
};

// A new one-channel float block of capacity n for a reader, stamped with the
// sample position of its first sample; null when it cannot be allocated.
CpxBlock* new_reader_block(uint32_t n, int64_t position);
