/*
 * Produces a complex sinusoid. configure turns frequency and rate into a per-sample phase step,
 * and generate computes each sample from its running index. Output split across calls therefore
 * equals one call's output, and a frequency of 0 yields zeros.
 */
#include "dsp/tonegenerator.h"

#include <cmath>
#include <cstring>

bool ToneGenerator::configure(double freqHz, double sampleRate, float amplitude, float phaseRad) {
    m_next = 0;
    m_amplitude = amplitude;
    m_phase = phaseRad;
    m_silent = true;
    m_step = 0.0f;
    if (std::isnan(freqHz)) return false;
    if (freqHz == 0.0) return true;
    const float step = static_cast<float>(freqHz * (2.0 * M_PI) / sampleRate);
    if (!std::isfinite(step)) return false;
    m_silent = false;
    m_step = step;
    return true;
}

void ToneGenerator::generate(TYPECPX* out, uint32_t n) {
    if (m_silent) {
        memset(out, 0, sizeof(TYPECPX) * n);
    } else {
        for (uint32_t i = 0; i < n; i++) {
            const float t = static_cast<float>(m_next + i) * m_step + m_phase;
            out[i] = {m_amplitude * std::cos(t), m_amplitude * std::sin(t)};
        }
    }
    m_next += n;
}
