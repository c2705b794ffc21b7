// Critically sampled polyphase analysis filter bank: splits a complex stream
// into M equally spaced sub-bands. Each step takes M new input samples
// (oldest first) and gives one sample per band at the rate fs / M. The
// prototype is a real low-pass of M * T taps (a Blackman-windowed sinc with
// its cut-off at half a band, unit gain at 0 Hz), dealt round-robin to the M
// branches; an M-point FFT across the branch outputs separates the bands.
//
// Band j is centred on (j - M/2) * fs / M (M/2 in integer division): the most
// negative frequency first, 0 Hz at band M/2; for an odd M this is the
// fftshift order. A tone inside band j comes out of band j, as a tone at its
// offset from the band centre.
//
// The prototype is designed in double precision; the branch filters run in
// single precision over contiguous rows of taps, summed in short runs.
// Configure by construction; process then allocates nothing. One thread uses
// a bank at a time.
#pragma once
#include <fftw3.h>

#include <cstdint>

#include "sampledata/typecpx.h"

// 0.42 - 0.5 cos(2 pi x) + 0.08 cos(4 pi x): 0 at x = 0 and 1, 1 at x = 0.5.
double blackman_window(double x);
// The four-term Blackman-Harris window over x in [0, 1].
double blackman_harris_window(double x);
// A Kaiser-windowed sinc of dims[0] * dims[1] taps with cutoff / rate as the
// sinc's scale and a window for attenuationDb; malloc'd (the caller frees
// it), its length in *count. Null when the size is not positive or too large,
// or memory cannot be had.
double* kaiser_sinc_taps(const int dims[2], int* count, float rate, float cutoff, float attenuationDb);

class PolyphaseFilterBank {
public:
    // The largest prototype (channels * taps per channel) a bank takes.
    static constexpr int64_t kMaxPrototype = int64_t(1) << 26;

    // channels >= 1 and tapsPerChannel >= 1; other values, a prototype above
    // kMaxPrototype or a failed allocation leave a bank that is not ready
    // (process then does nothing).
    PolyphaseFilterBank(int channels, int tapsPerChannel);
    // T = the smallest even number >= 16 with channels * T >= 1024.
    explicit PolyphaseFilterBank(int channels);
    ~PolyphaseFilterBank();
    PolyphaseFilterBank(const PolyphaseFilterBank&) = delete;
    PolyphaseFilterBank& operator=(const PolyphaseFilterBank&) = delete;

    static int defaultTapsPerChannel(int channels);

    bool isReady() const { return m_plan != nullptr; }
    // M samples in (oldest first), one step; null is ignored.
    void process(const TYPECPX* in);
    // The M samples enter the branches, newest into branch 0.
    void pushSamples(const TYPECPX* in);
    // The place of the next M input samples (oldest first): the caller
    // writes all M there (each written once, straight into the histories),
    // then calls computeOutput. Null when the bank is not ready.
    TYPECPX* nextInput();
    // Branch filters, FFT and band order into the output.
    void computeOutput();
    // (Re)computes the prototype and deals it to the branches.
    void designTaps();
    // Frees the buffers and returns the plan; the bank is no longer ready.
    void release();

    int getChannels() const { return m_channels; }
    int getTapsPerChannel() const { return m_tapsPerChannel; }
    // The bands of the last step; element j is band j (M elements).
    const TYPECPX* output() const { return m_output; }
    // Branch b's T taps (prototype taps b, b + M, b + 2M, ...).
    const double* branchTaps(int branch) const { return m_taps + static_cast<int64_t>(branch) * m_tapsPerChannel; }
    // Centre of band j as a fraction of the input rate: (j - M/2) / M.
    double bandCentre(int band) const;

    // Writes the taps, branch after branch, as little-endian doubles to
    // "filter_taps.dat" in the working directory; answers 0, or -1 when the
    // file cannot be written.
    int saveTaps();

private:
    int m_channels = 0;
    int m_tapsPerChannel = 0;
    // Floats per step in the working rows: 2 M rounded up to kLane.
    static constexpr int kLane = 16;
    int m_width = 0;
    // The histories: a ring of T slots of one step's M input samples each
    // (m_width floats apart), the newest at m_ringPos, older ones after it.
    // Each input sample is written once.
    float* m_ring = nullptr;
    int m_ringPos = 0;
    // The taps in single precision in the order the ring holds the inputs:
    // row j (m_width floats) gives, for input i of a step, the tap of branch
    // M - 1 - i at position j, twice (for I and Q), so that a step's branch
    // filters are T multiply-adds over contiguous rows.
    float* m_rows = nullptr;
    float* m_sums = nullptr;  // m_width floats: the branch sums of a step
    double* m_taps = nullptr;  // the prototype, M rows of T (branch b, position j)
    int m_halfLength = 0;      // (M * T) / 2
    TYPECPX* m_output = nullptr;
    TYPECPX* m_fftBuffer = nullptr;
    fftwf_plan m_plan = nullptr;
};
