// FM demodulation by phase difference: value n = (phi[n-1] - phi[n]) / (2 pi)
// with phi = atan2f(Q, I), the negated phase step in cycles per sample,
// wrapped to (-0.5, 0.5] so that a carrier off centre gives a steady value
// instead of a jump of +-1 at every turn of its phase. The phase before the
// first sample is 0; it runs on from call to call.
#pragma once
#include <cstdint>

#include "sampledata/typecpx.h"

class FmDemodulator {
public:
    void reset() { m_lastPhase = 0.0f; }
    // out[i] for in[i], i = 0 .. n - 1.
    void process(const TYPECPX* in, float* out, uint32_t n);

private:
    float m_lastPhase = 0.0f;
};
