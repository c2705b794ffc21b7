// Low-pass filtering of a whole block with an optional frequency shift in
// front and decimation behind: the FFT shift filter (FFT size 2048) fed in
// pushes of kPush samples (small enough for the filter's buffers to stay in
// the cache), followed by keeping every D-th filtered sample. Its low-pass is
// that of FFTShiftFilter::initLowPass: 513 Kaiser taps, cut-off at half the
// two-sided bandwidth, 55 dB; the decimation keeps the first filtered sample
// and every D-th after it. Filtered sample k is centred on input k + 256 (the
// filter's delay of 256 samples, half its taps, taken off at the start: the
// first one holds inputs 0 to 512); once the stream's end is flushed (finish),
// it has as many filtered samples as inputs, the last 256 of them the filter's
// decay over zeros after the last input.
// Configure once; process and finish then allocate nothing. Consecutive
// process calls continue one stream (the decimation count included).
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
    // Inputs that do not complete an FFT block wait for the next call (or
    // finish); the first 512 inputs of the stream give no output before finish.
    // A stop test, when given, is asked before every push: when it answers
    // true the call ends there and stopped() answers true until the next call.
    uint32_t process(const TYPECPX* in, uint32_t n, TYPECPX* out, uint32_t room, const StopPredicate& stop = nullptr);
    bool stopped() const { return m_stopped; }
    // Ends the stream: writes what is still owed to out (at most room), the
    // filtered samples of the inputs still waiting and the filter's decay
    // after the last one, so that the stream has given one filtered sample per
    // input (before decimation). Answers how many it wrote. The filter is
    // configured again before another stream.
    uint32_t finish(TYPECPX* out, uint32_t room);

    int decimation() const { return m_decimation; }
    // The samples a block of `length` inputs yields at most: length / decimation.
    static uint32_t outputCapacity(uint32_t length, int decimation);

private:
    FFTShiftFilter m_filter;
    TYPECPX* m_popped = nullptr;
    int m_decimation = 1;
    int m_skip = 0;  // filtered samples to drop before the next kept one
    // Filtered samples the stream owes: inputs pushed less filtered samples taken.
    uint64_t m_owed = 0;
    // Takes up to `limit` waiting filtered samples into out (decimated, at most
    // room - *written kept); answers how many it took from the filter.
    uint32_t take(TYPECPX* out, uint32_t room, uint32_t* written, uint32_t limit);
    bool m_stopped = false;
};
