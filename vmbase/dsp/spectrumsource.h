// Where a spectrum watch takes its samples from: a receiver seen through the
// few questions the watch asks of it. The radio layer implements it over a
// RadioDevice and its stream hub; tests implement it over synthetic signals.
#pragma once
#include <cstdint>

#include "sampledata/cpxblock.h"

class SpectrumSource {
public:
    virtual ~SpectrumSource() = default;
    // The receiver can deliver samples.
    virtual bool isValid() = 0;
    // Its receive rate in Hz.
    virtual int64_t sampleRate() = 0;
    // n samples at centreHz, a new float block owned by the caller, or null.
    // fromStream: always through the receiver's running stream (its hub);
    // otherwise a direct capture unless a stream runs. Every wait is bounded.
    virtual CpxBlock* take(uint64_t centreHz, uint32_t n, bool fromStream) = 0;
};
