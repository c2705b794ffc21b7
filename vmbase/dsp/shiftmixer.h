// Frequency shift of complex samples by the renormalised oscillator:
// sample n is multiplied by about e^(+j 2 pi f n / fs), so the spectrum moves
// up by f. The oscillator runs on from call to call, and a new frequency
// keeps its phase (only the step changes), so pieces mixed one after another
// form one stream.
#pragma once
#include <cstdint>

#include "dsp/oscillator.h"
#include "sampledata/typecpx.h"

class ShiftMixer {
public:
    ShiftMixer() = default;

    // The step (cos a, sin a) with a = (float)(freqHz * 2 pi / sampleRate),
    // computed in double. False, and nothing changed, when a is not a finite
    // number (a rate of 0, a frequency or rate that is not a number).
    bool setFrequency(double freqHz, double sampleRate);
    // Multiplier and state back to 1 + 0j.
    void reset() { m_osc.reset(); }

    void mix(TYPECPX* x, uint32_t n) { m_osc.mix(x, n); }
    // out[i] = in[i] mixed; in and out may be the same buffer.
    void mix(const TYPECPX* in, TYPECPX* out, uint32_t n);

private:
    Oscillator m_osc{Oscillator::Gain::DoubleSum};
};
