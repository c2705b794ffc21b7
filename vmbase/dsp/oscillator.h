// A complex oscillator mixed into sample buffers: the renormalised recurrence
// multiplier = state * increment, state = multiplier * (1.95 - |state|^2),
// which holds the magnitude near sqrt(0.95) without trigonometry per sample.
#pragma once
#include <cstdint>

#include "sampledata/typecpx.h"

class Oscillator {
public:
    // How the gain 1.95 - |state|^2 is rounded. Each mixer of the program has
    // its own rule, kept so that its results stay the same to the bit:
    //   SingleSumDoubleDifference: |state|^2 in float, the difference in double;
    //   DoubleSum: |state|^2 and the difference in double;
    //   Single: everything in float (complex arithmetic of the standard library).
    enum class Gain { SingleSumDoubleDifference, DoubleSum, Single };

    explicit Oscillator(Gain gain) : m_gain(gain) {}

    // The rotation per sample; the caller computes it from its own frequency rule.
    void setIncrement(TYPECPX increment) { m_increment = increment; }
    // Multiplier and state back to 1 + 0j.
    void reset() {
        m_multiplier = {1.0f, 0.0f};
        m_state = {1.0f, 0.0f};
    }
    // The next mix starts from the renormalised state rather than the last
    // plain product.
    void restartFromState() { m_multiplier = m_state; }
    // x[i] *= multiplier, then multiplier and state advance one sample.
    // Pieces mixed one after another give the values of one call.
    void mix(TYPECPX* x, uint32_t n) { mix(x, x, n); }
    // out[i] = in[i] * multiplier in one pass; in and out may be the same buffer.
    void mix(const TYPECPX* in, TYPECPX* out, uint32_t n);
    // The other order: multiplier and state advance one sample, then
    // x[i] *= multiplier, so that the first sample is turned one increment
    // beyond the state (the down-converter's rule). Pieces mixed one after
    // another give the values of one call.
    void mixAdvanced(TYPECPX* x, uint32_t n);

    TYPECPX state() const { return m_state; }
    TYPECPX multiplier() const { return m_multiplier; }
    TYPECPX increment() const { return m_increment; }

private:
    template <Gain G, bool AdvanceFirst>
    void mixLoop(const TYPECPX* in, TYPECPX* out, uint32_t n);
    template <bool AdvanceFirst>
    void mixWith(const TYPECPX* in, TYPECPX* out, uint32_t n);

    Gain m_gain;
    TYPECPX m_increment{1.0f, 0.0f};
    TYPECPX m_multiplier{1.0f, 0.0f};
    TYPECPX m_state{1.0f, 0.0f};
};
