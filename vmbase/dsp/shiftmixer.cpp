/*
 * Turns a frequency into the oscillator's per-sample step and hands mixing to the oscillator.
 */
#include "dsp/shiftmixer.h"

#include <cmath>

bool ShiftMixer::setFrequency(double freqHz, double sampleRate) {
    const double angle = freqHz * (2.0 * M_PI) / sampleRate;
    if (!std::isfinite(angle)) return false;
    const float a = static_cast<float>(angle);
    // A finite double can still overflow to infinity when narrowed to float.
    if (!std::isfinite(a)) return false;
    m_osc.setIncrement({std::cos(a), std::sin(a)});
    return true;
}

void ShiftMixer::mix(const TYPECPX* in, TYPECPX* out, uint32_t n) { m_osc.mix(in, out, n); }
