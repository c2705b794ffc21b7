// Low-pass filtering of a whole block with an optional frequency shift in
// front and decimation behind: the FFT shift filter (FFT size 2048) fed in
// pushes of kPush samples (small enough for the filter's buffers to stay in
// the cache), followed by keeping every D-th filtered sample. Its low-pass is
// that of FFTShiftFilter::initLowPass: 513 Kaiser taps, cut-off at half the
// two-sided bandwidth, 55 dB; only whole FFT blocks leave the filter, and the
// decimation keeps the first filtered sample and every D-th after it.
// Configure once; process then allocates nothing. Consecutive process calls
// continue one stream (the decimation count included).
#pragma once
#include <cstdint>

#include "base/stoppredicate.h"
#include "dsp/fftshiftfilter.h"
#include "sampledata/typecpx.h"

class DecimatingFilter {
public:
    static constexpr int kFftSize = 2048;
    // Samples per push, and the most outputs taken from the filter at a time.
    static constexpr uint32_t kPush = 6144;
    static constexpr uint32_t kChunk = 32768;

    DecimatingFilter() = default;
    ~DecimatingFilter();
    DecimatingFilter(const DecimatingFilter&) = delete;
    DecimatingFilter& operator=(const DecimatingFilter&) = delete;

    // A low-pass of two-sided bandwidth bandwidthHz at sampleRate; decimation
    // below 1 counts as 1; a shiftHz other than 0 moves a component at
    // +shiftHz to 0 Hz before the filter. False when bandwidth / rate or the
    // shift is not a finite number, or when the buffers cannot be had.
    bool configure(double bandwidthHz, double sampleRate, int decimation, float shiftHz);

    // Filters in[0 .. n) (the caller's samples stay unchanged) and writes the
    // kept outputs to out, at most room of them; answers how many it wrote.
    // The first 512 inputs of the stream give no output of their own, and
    // inputs that do not complete an FFT block wait for the next call.
    // A stop test, when given, is asked before every push: when it answers
    // true the call ends there and stopped() answers true until the next call.
    uint32_t process(const TYPECPX* in, uint32_t n, TYPECPX* out, uint32_t room, const StopPredicate& stop = nullptr);
    bool stopped() const { return m_stopped; }

    int decimation() const { return m_decimation; }
    // The samples a block of `length` inputs yields at most: length / decimation.
    static uint32_t outputCapacity(uint32_t length, int decimation);

private:
    FFTShiftFilter m_filter;
    TYPECPX* m_popped = nullptr;
    int m_decimation = 1;
    int m_skip = 0;  // filtered samples to drop before the next kept one
    bool m_stopped = false;
};
