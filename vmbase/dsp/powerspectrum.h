// Averaged, max-hold and min-hold magnitude spectra over successive segments
// of a sample run, each segment weighted by a four-term Blackman-Nuttall
// window. Configured once per transform size; processing allocates nothing.
// One thread uses an object at a time.
#pragma once
#include <fftw3.h>

#include <cstdint>

#include "sampledata/typecpx.h"

class PowerSpectrum {
public:
    PowerSpectrum() = default;
    ~PowerSpectrum();
    PowerSpectrum(const PowerSpectrum&) = delete;
    PowerSpectrum& operator=(const PowerSpectrum&) = delete;

    // Buffers, the forward plan (through the process-wide plan manager) and
    // the window for transforms of n points. False for n < 1 or when any of
    // them cannot be made; the object is then left without a size.
    bool configure(int n);
    // The configured size, 0 when none.
    int size() const { return m_size; }

    // The spectra of x[0, limit) in segments of size() samples, the last one
    // zero-padded: each bin's magnitude, summed into average and divided by
    // the segment count at the end; the largest and smallest magnitude of
    // each bin in maxHold and minHold, as 20 log10(value / size()) dB. The
    // bins come FFT-shifted: negative frequencies first, 0 Hz at
    // size() - size() / 2. Every array holds size() values. Answers the
    // number of segments, 0 (arrays untouched) without a size.
    int process(const TYPECPX* x, uint64_t limit, float* average, float* maxHold, float* minHold);

private:
    void release();

    int m_size = 0;
    TYPECPX* m_in = nullptr;
    TYPECPX* m_out = nullptr;
    fftwf_plan m_plan = nullptr;
    double* m_window = nullptr;
};
