#include "dsp/fmdemodulator.h"

#include <cmath>

void FmDemodulator::process(const TYPECPX* in, float* out, uint32_t n) {
    const float twoPi = static_cast<float>(2.0 * M_PI);
    float last = m_lastPhase;
    for (uint32_t i = 0; i < n; i++) {
        const float phase = atan2f(in[i].im, in[i].re);
        float v = (last - phase) / twoPi;
        // Both phases lie in [-pi, pi], so one turn at most puts v back.
        if (v > 0.5f) v -= 1.0f;
        else if (v <= -0.5f) v += 1.0f;
        out[i] = v;
        last = phase;
    }
    m_lastPhase = last;
}
