/*
 * Carries out the offset search that the header describes. configure sizes the working copy.
 * estimate then loops: it mixes the whole input into that copy with one ShiftMixer per call and
 * reads the residual of the mixed block. That residual's sign decides the next move of s.
 */
#include "dsp/offsetestimator.h"

#include <cmath>

#include "dsp/shiftmixer.h"
#include "sampledata/cpxblock.h"

OffsetEstimator::~OffsetEstimator() { free_sample_buffer(m_copy); }

bool OffsetEstimator::configure(uint32_t maxLength) {
    free_sample_buffer(m_copy);
    m_copy = nullptr;
    m_capacity = 0;
    // A zero length frees the buffer and succeeds; estimate then returns 0 for every block, since
    // m_capacity is 0.
    if (maxLength == 0) return true;
    m_copy = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * maxLength));
    if (!m_copy) return false;
    m_capacity = maxLength;
    return true;
}

double OffsetEstimator::residual(const TYPECPX* x, uint32_t n) {
    if (n < 2) return 0.0;
    double sum = 0.0;
    for (uint32_t i = 1; i < n; i++) {
        const float a = x[i - 1].re * x[i].im;
        const float b = x[i - 1].im * x[i].re;
        // One term of Im(conj(x[i-1]) x[i]); e.g. x[0] = 1, x[1] = j gives 1*1 - 0*0 = 1, a
        // quarter-turn step.
        sum += static_cast<double>(a) - static_cast<double>(b);
    }
    return sum / static_cast<double>(n - 1);
}

double OffsetEstimator::estimate(const TYPECPX* in, uint32_t n, double sampleRate) {
    if (n < 2 || n > m_capacity || !m_copy) return 0.0;
    double rho = residual(in, n);
    double s = 0.0;
    double step = sampleRate * static_cast<double>(0.1f);
    ShiftMixer mixer;
    for (int pass = 0; pass < kMaxPasses && std::fabs(rho) > 1e-8 && step > 1.0; pass++) {
        // s moves against the residual's sign: a positive residual lowers s.
        s = rho > 0.0 ? s - step : s + step;
        if (!mixer.setFrequency(s, sampleRate)) break;
        // The multiplier and state continue from the previous pass.
        mixer.mix(in, m_copy, n);
        const double next = residual(m_copy, n);
        // A sign change means s stepped past the zero, so the step halves and the search narrows
        // like a bisection.
        if ((rho > 0.0) != (next > 0.0)) step /= 2.0;
        rho = next;
    }
    return -s;
}
