/*
 * configure checks the ratio and sets up the resampler for chunks of up to kChunk inputs; process
 * feeds the block chunk by chunk, appending each chunk's outputs after the last.
 */
#include "dsp/blockresampler.h"

#include <algorithm>
#include <cmath>

namespace {

// Refuses ratios whose step the resampler would refuse (below 1e-7 inputs per output).
constexpr float kMaxRatio = 1e7f;

}  // namespace

uint64_t BlockResampler::outputCapacity(uint32_t length, float ratio) {
    // Negated tests so that a NaN ratio fails too. Example: length 10000, ratio 0.5: step 2, 5000
    // outputs plus 16 = 5016.
    if (!(ratio >= kMinRatio) || !(ratio <= kMaxRatio)) return 0;
    const float step = 1.0f / ratio;
    // Outputs fall at 0, step, 2 step, ... below length.
    const double count = std::ceil(static_cast<double>(length) / static_cast<double>(step));
    return static_cast<uint64_t>(count) + kMargin;
}

bool BlockResampler::configure(uint32_t length, float ratio) {
    // Cleared first: after a refusal process writes nothing.
    m_ratio = 0.0f;
    m_step = 0.0f;
    if (!(ratio >= kMinRatio) || !(ratio <= kMaxRatio)) return false;
    if (!m_resampler.Init(std::max<uint32_t>(1, std::min(length, kChunk)))) return false;
    m_ratio = ratio;
    m_step = 1.0f / ratio;
    return true;
}

uint32_t BlockResampler::process(const TYPECPX* in, uint32_t n, TYPECPX* out, uint32_t room,
                                 const StopPredicate& stop) {
    m_stopped = false;
    if (m_step <= 0.0f || !out) return 0;
    uint32_t written = 0;
    for (uint32_t pos = 0; pos < n; pos += kChunk) {
        if (stop && stop()) {
            m_stopped = true;
            break;
        }
        const uint32_t chunk = std::min(kChunk, n - pos);
        const int made = m_resampler.Resample(chunk, m_step, in + pos, out + written, room - written);
        // A negative answer counts as no outputs.
        if (made > 0) written += static_cast<uint32_t>(made);
    }
    return written;
}
