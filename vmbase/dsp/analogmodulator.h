// What a modulator offers its users without their knowing the modulation.
#pragma once
#include <cstdint>

#include "sampledata/typecpx.h"

class AnalogModulator {
public:
    virtual ~AnalogModulator() {}
    // The real part of each sample is the message value; the sample becomes
    // the modulated complex value.
    virtual void modulateInPlace(TYPECPX* samples, uint32_t n) = 0;
};
