/*
 * Runs the oscillator's recurrence over a buffer. mix and mixAdvanced choose whether each sample
 * uses the multiplier before or after the step, and mixWith dispatches on the gain rule fixed at
 * construction. mixLoop holds multiplier and state in locals for the loop and stores them back at
 * the end, so consecutive calls continue one sequence.
 */
#include "dsp/oscillator.h"

#include <complex>

namespace {

template <Oscillator::Gain G>
inline float gain_of(float re, float im) {
    // The sum of squares is rounded to float and then subtracted in double, so this rule can
    // differ from DoubleSum in the last bit of the gain.
    if constexpr (G == Oscillator::Gain::SingleSumDoubleDifference) {
        const float mag = re * re + im * im;
        return static_cast<float>(1.95 - static_cast<double>(mag));
    } else {
        // Products and sum are in double, so |state|^2 is not rounded to float before the
        // subtraction.
        return static_cast<float>(1.95 - (static_cast<double>(re) * re + static_cast<double>(im) * im));
    }
}

}  // namespace

// The float rule works on std::complex<float>, whose product also answers
// the special cases of infinite samples the way the library defines them.
template <Oscillator::Gain G, bool AdvanceFirst>
void Oscillator::mixLoop(const TYPECPX* in, TYPECPX* out, uint32_t n) {
    if constexpr (G == Gain::Single) {
        const std::complex<float>* x = reinterpret_cast<const std::complex<float>*>(in);
        std::complex<float>* y = reinterpret_cast<std::complex<float>*>(out);
        const std::complex<float> w(m_increment.re, m_increment.im);
        std::complex<float> p(m_multiplier.re, m_multiplier.im);
        std::complex<float> q(m_state.re, m_state.im);
        for (uint32_t i = 0; i < n; i++) {
            if (!AdvanceFirst) y[i] = x[i] * p;
            // The gain uses the state before this step; std::norm gives re^2 + im^2.
            const float k = 1.95f - std::norm(q);
            // The multiplier is the plain product and the state is that product times the gain.
            // With a unit increment, |q|^2 = 1 gives k = 0.95, pulling the magnitude back toward
            // the fixed point where k = 1, that is |q|^2 = 0.95.
            p = w * q;
            q = p * k;
            // In advanced order the output uses the fresh multiplier, so y[0] is turned by state *
            // increment rather than by the stored multiplier.
            if (AdvanceFirst) y[i] = x[i] * p;
        }
        // Storing both back lets the next call resume exactly where this one stopped.
        m_multiplier = {p.real(), p.imag()};
        m_state = {q.real(), q.imag()};
    } else {
        const float incRe = m_increment.re, incIm = m_increment.im;
        float mRe = m_multiplier.re, mIm = m_multiplier.im;
        float zRe = m_state.re, zIm = m_state.im;
        for (uint32_t i = 0; i < n; i++) {
            const float xRe = in[i].re, xIm = in[i].im;
            if (!AdvanceFirst) {
                out[i].re = xRe * mRe - xIm * mIm;
                out[i].im = xRe * mIm + xIm * mRe;
            }
            const float g = gain_of<G>(zRe, zIm);
            // Same step as the float rule with the complex product written out, so only gain_of
            // decides the rounding.
            mRe = zRe * incRe - zIm * incIm;
            mIm = zRe * incIm + zIm * incRe;
            zRe = mRe * g;
            zIm = mIm * g;
            if (AdvanceFirst) {
                out[i].re = xRe * mRe - xIm * mIm;
                out[i].im = xRe * mIm + xIm * mRe;
            }
        }
        m_multiplier = {mRe, mIm};
        m_state = {zRe, zIm};
    }
}

template <bool AdvanceFirst>
void Oscillator::mixWith(const TYPECPX* in, TYPECPX* out, uint32_t n) {
    switch (m_gain) {
        case Gain::SingleSumDoubleDifference:
            mixLoop<Gain::SingleSumDoubleDifference, AdvanceFirst>(in, out, n);
            break;
        case Gain::DoubleSum:
            mixLoop<Gain::DoubleSum, AdvanceFirst>(in, out, n);
            break;
        case Gain::Single:
            mixLoop<Gain::Single, AdvanceFirst>(in, out, n);
            break;
    }
}

void Oscillator::mix(const TYPECPX* in, TYPECPX* out, uint32_t n) { mixWith<false>(in, out, n); }

// In and out are the same buffer here: the advanced order is offered in place only.
void Oscillator::mixAdvanced(TYPECPX* x, uint32_t n) { mixWith<true>(x, x, n); }
