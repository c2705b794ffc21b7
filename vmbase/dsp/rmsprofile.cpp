/*
 * Turns a block of complex samples into one dB level per window of W samples. Until configure has
 * set a W of at least 1, every call answers 0. entryCount sizes the buffer that process fills.
 */
#include "dsp/rmsprofile.h"

#include <algorithm>
#include <cmath>

bool RmsProfile::configure(int64_t window) {
    m_window = window >= 1 ? window : 0;
    return m_window >= 1;
}

uint32_t RmsProfile::entryCount(uint32_t length) const {
    if (m_window < 1) return 0;
    // For L = 1000 and W = 256 this gives 4, and process writes 4 entries (256, 256, 256 and 232
    // samples). For L = 1024 it gives 5, but process writes only 4.
    return static_cast<uint32_t>(static_cast<int64_t>(length) / m_window + 1);
}

float RmsProfile::profileRate(double sampleRate) const {
    if (m_window < 1) return 0.0f;
    return static_cast<float>(sampleRate / static_cast<double>(m_window));
}

uint32_t RmsProfile::process(const TYPECPX* in, uint32_t length, float* out, uint32_t room) const {
    if (m_window < 1) return 0;
    // The factor 2 sqrt 2 adds about 9.03 dB to every entry.
    const double scale = 2.0 * std::sqrt(2.0);
    uint32_t entry = 0;
    // start is 64-bit, so adding W cannot wrap around. The loop stops at `room` entries even if
    // samples remain.
    for (uint64_t start = 0; start < length && entry < room; start += static_cast<uint64_t>(m_window)) {
        const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(m_window), length - start));
        float sum = 0.0f;
        const TYPECPX* x = in + start;
        for (uint32_t i = 0; i < m; i++) sum += x[i].re * x[i].re + x[i].im * x[i].im;
        // m is at least 1 because start < length. An all-zero window makes rms 0 and log10 of 0
        // gives negative infinity.
        const float rms = std::sqrt(sum / static_cast<float>(m));
        out[entry++] = static_cast<float>(20.0 * std::log10(scale * rms));
    }
    return entry;
}
