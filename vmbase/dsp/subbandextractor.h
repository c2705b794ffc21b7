// A band of a sample stream, moved to 0 Hz, low-pass filtered and decimated:
// the FFT shift filter (FFT size 2048) fed in pieces of 32768 samples, each
// piece's output taken in chunks of 32768 and decimated with its phase
// carried across chunks. The input may come in pieces of any length; the
// output is that of the whole input in one run. Configured once; processing
// allocates nothing. One thread uses an object at a time.
#pragma once
#include <cstdint>

#include "dsp/fftshiftfilter.h"
#include "sampledata/typecpx.h"

class SubBandExtractor {
public:
    // The filter's piece and chunk size.
    static constexpr int kChunk = 32768;
    static constexpr int kFftSize = 2048;

    SubBandExtractor() = default;
    ~SubBandExtractor();
    SubBandExtractor(const SubBandExtractor&) = delete;
    SubBandExtractor& operator=(const SubBandExtractor&) = delete;

    // Samples at `rate` Hz; the band at `offset` Hz (moved to 0 Hz when
    // |offset| > 1 Hz), two-sided width relBandwidth of the rate; every
    // decimation-th output sample is kept. False when the filter or the
    // buffers cannot be made, or decimation < 1. Starts a new run.
    bool configure(double rate, float offset, float relBandwidth, int decimation);
    bool isReady() const { return m_ready; }

    // Takes n input samples and writes at most `room` output samples to out;
    // answers how many were written. The input buffer serves as scratch (the
    // shift is applied in place). Once room runs out nothing more is taken:
    // a call with room 0 changes nothing.
    uint32_t process(TYPECPX* in, uint32_t n, TYPECPX* out, uint32_t room);
    // The end of the input: what was held back and what the filter still
    // holds, up to `room` samples. Answers how many were written.
    uint32_t flush(TYPECPX* out, uint32_t room);

private:
    void release();
    // Pushes one piece and takes the full chunks it completes.
    uint32_t pushPiece(TYPECPX* piece, uint32_t n, TYPECPX* out, uint32_t room);
    // Appends every decimation-th sample of the chunk from the phase on.
    uint32_t take(const TYPECPX* chunk, int len, TYPECPX* out, uint32_t room);

    FFTShiftFilter m_filter;
    TYPECPX* m_chunk = nullptr;  // one chunk of filter output
    TYPECPX* m_held = nullptr;   // input of a piece not yet complete
    uint32_t m_heldCount = 0;
    int m_decimation = 1;
    int m_phase = 0;
    bool m_ready = false;
};
