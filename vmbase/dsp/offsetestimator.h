// Carrier offset of a block: a search for the shift s that brings the mean
// phase step of the samples to zero. The residual of a sequence is the mean
// over n = 1 .. N - 1 of Im(conj(x[n-1]) x[n]) (products in single
// precision, the sum in double). Starting at s = 0 with a step of a tenth of
// the rate, s moves against the residual's sign, the step halving whenever
// the sign changes, until |residual| <= 1e-8 or the step is 1 Hz or less;
// each pass mixes the input afresh with the renormalised oscillator at s,
// whose phase runs on from pass to pass. The answer is -s.
// Configure once (the working copy); estimate then allocates nothing.
#pragma once
#include <cstdint>

#include "sampledata/typecpx.h"

class OffsetEstimator {
public:
    // A bound on the passes that no real input reaches (it ends in about
    // 2 log2(rate) passes); it keeps input that is not a number from looping.
    static constexpr int kMaxPasses = 4096;

    OffsetEstimator() = default;
    ~OffsetEstimator();
    OffsetEstimator(const OffsetEstimator&) = delete;
    OffsetEstimator& operator=(const OffsetEstimator&) = delete;

    // Room for blocks of up to maxLength samples; false when it cannot be had.
    bool configure(uint32_t maxLength);

    // The offset in Hz of in[0 .. n) at sampleRate; 0 for fewer than two
    // samples or a block longer than the configured length.
    double estimate(const TYPECPX* in, uint32_t n, double sampleRate);

    // The residual defined above; 0 for fewer than two samples.
    static double residual(const TYPECPX* x, uint32_t n);

private:
    TYPECPX* m_copy = nullptr;
    uint32_t m_capacity = 0;
};
