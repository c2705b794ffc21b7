// A complex tone computed sample by sample: sample n is
// amplitude * (cos t, sin t) with t = n * step + phase in single precision and
// step = (float)(freqHz * 2 pi / sampleRate). A frequency of 0 gives zeros.
#pragma once
#include <cstdint>

#include "sampledata/typecpx.h"

class ToneGenerator {
public:
    // False when the frequency is not 0 and the step is not a finite number
    // (a rate of 0, a frequency or rate that is not a number).
    bool configure(double freqHz, double sampleRate, float amplitude = 1.0f, float phaseRad = 0.0f);
    // The next n samples; the sample count runs on from call to call.
    void generate(TYPECPX* out, uint32_t n);
    // Back to sample 0.
    void restart() { m_next = 0; }

private:
    bool m_silent = true;
    float m_step = 0.0f;
    float m_amplitude = 1.0f;
    float m_phase = 0.0f;
    uint64_t m_next = 0;
};
