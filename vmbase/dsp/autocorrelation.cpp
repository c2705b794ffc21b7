/*
 * Computes summed autocorrelation magnitudes with a pair of FFTW plans. configure allocates the
 * 2n-point buffers, then plans a forward transform from m_in to m_out and an inverse one back into
 * m_in; process reuses them for every segment. Padding to 2n points keeps the first n lags free of
 * circular wrap-around.
 */
#include "dsp/autocorrelation.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "base/fftwmt.h"

Autocorrelation::~Autocorrelation() { release(); }

// Also sets the size to 0, so process afterwards answers 0.
void Autocorrelation::release() {
    if (m_forward) FFTWMT::instance().PlanFree(m_forward);
    if (m_inverse) FFTWMT::instance().PlanFree(m_inverse);
    m_forward = nullptr;
    m_inverse = nullptr;
    if (m_in) fftwf_free(m_in);
    if (m_out) fftwf_free(m_out);
    m_in = nullptr;
    m_out = nullptr;
    m_size = 0;
}

bool Autocorrelation::configure(int n) {
    // Keeps 2n within int; an invalid n also drops the previous configuration.
    if (n < 1 || n > INT_MAX / 2) {
        release();
        return false;
    }
    // The same size keeps the existing plans and buffers.
    if (m_size == n) return true;
    release();
    const int points = 2 * n;
    const size_t bytes = static_cast<size_t>(points) * sizeof(TYPECPX);
    m_in = static_cast<TYPECPX*>(fftwf_malloc(bytes));
    m_out = static_cast<TYPECPX*>(fftwf_malloc(bytes));
    if (!m_in || !m_out) {
        release();
        return false;
    }
    memset(m_in, 0, bytes);
    memset(m_out, 0, bytes);
    m_forward = FFTWMT::instance().PlanCreate(points, m_in, m_out, -1);
    m_inverse = FFTWMT::instance().PlanCreate(points, m_out, m_in, 1);
    if (!m_forward || !m_inverse) {
        release();
        return false;
    }
    m_size = n;
    return true;
}

int Autocorrelation::process(const TYPECPX* x, uint32_t length, float* values, float* factor) {
    const int n = m_size;
    if (n < 1) return 0;
    for (int i = 0; i < n; i++) values[i] = 0.0f;
    int segments = 0;
    for (uint64_t pos = 0; pos + static_cast<uint64_t>(n) <= length; pos += static_cast<uint64_t>(n)) {
        memcpy(m_in, x + pos, static_cast<size_t>(n) * sizeof(TYPECPX));
        // The upper half must be zeroed again for every segment because the inverse transform
        // writes into m_in.
        memset(m_in + n, 0, static_cast<size_t>(n) * sizeof(TYPECPX));
        fftwf_execute(m_forward);
        for (int k = 0; k < 2 * n; k++) {
            const float re = m_out[k].re, im = m_out[k].im;
            // The power spectrum transformed back gives the autocorrelation, scaled by 2n since
            // FFTW does not normalise; that scale cancels in the division by lag 0.
            m_out[k].re = re * re + im * im;
            m_out[k].im = 0.0f;
        }
        fftwf_execute(m_inverse);
        for (int i = 0; i < n; i++) {
            const float re = m_in[i].re, im = m_in[i].im;
            values[i] += sqrtf(re * re + im * im);
        }
        segments++;
    }
    // One segment of four ones (n = 4) gives sums 32, 24, 16, 8, so the values are 1, 0.75, 0.5,
    // 0.25 and *factor is 32.
    const float f = values[0];
    for (int i = 0; i < n; i++) values[i] /= f;
    if (factor) *factor = f;
    return segments;
}
