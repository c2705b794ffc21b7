// Normalised autocorrelation of a sample run by FFT: each segment of n
// samples, padded with n zeros, is transformed, its power spectrum
// transformed back, and the magnitudes of the first n lags are summed over
// the segments. Configured once per size; processing allocates nothing.
// One thread uses an object at a time.
#pragma once
#include <fftw3.h>

#include <cstdint>

#include "sampledata/typecpx.h"

class Autocorrelation {
public:
    Autocorrelation() = default;
    ~Autocorrelation();
    Autocorrelation(const Autocorrelation&) = delete;
    Autocorrelation& operator=(const Autocorrelation&) = delete;

    // Buffers and the forward and inverse plans of 2n points (through the
    // process-wide plan manager). False for n < 1, for 2n beyond the int
    // range and when any of them cannot be made; the object is then left
    // without a size.
    bool configure(int n);
    // The correlation size n, 0 when none.
    int size() const { return m_size; }

    // values[0 .. n-1]: the lag magnitudes summed over every whole segment of
    // n samples in x[0, length), divided by the sum at lag 0, which goes to
    // *factor. Answers the segment count; with none the values are 0 / 0.
    // Answers 0 (nothing written) without a size.
    int process(const TYPECPX* x, uint32_t length, float* values, float* factor);

private:
    void release();

    int m_size = 0;
    TYPECPX* m_in = nullptr;
    TYPECPX* m_out = nullptr;
    fftwf_plan m_forward = nullptr;
    fftwf_plan m_inverse = nullptr;
};
