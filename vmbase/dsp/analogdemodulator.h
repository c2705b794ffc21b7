// What a demodulator offers its users (the "DDC" class among them) without
// their knowing the modulation.
#pragma once
#include "sampledata/cpxblock.h"
#include "sampledata/typecpx.h"

class AnalogDemodulator {
public:
    virtual ~AnalogDemodulator() {}
    // A new real block of the demodulated first channel of `in` (id 0,
    // length n, the block's rate, timestamp now); null when it cannot be had.
    virtual FloatBlock* demodulate(const CpxBlock* in) = 0;
    // Each sample becomes (y, y), y its demodulated value.
    virtual void demodulateInPlace(TYPECPX* samples, int n) = 0;
};
