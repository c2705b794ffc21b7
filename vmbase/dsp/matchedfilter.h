// Matched filter: finds where, and optionally at which frequency offset, a
// known reference waveform of N samples occurs in a longer complex signal.
// The signal is correlated with the zero-padded reference by overlap-save
// FFTs of 2N points: each block of 2N signal samples gives the correlation at
// N start positions where the reference lies wholly within the signal, so
// every start position of the signal is examined. The level of a position is
// 20 log10(|correlation| / reference energy) in dB (0 dB for an exact copy);
// the best position of a block reaching the threshold is a detection, and the
// search goes on behind the detected copy.
//
// The frequency search does the same for each shift of the reference by s
// FFT bins, s = -B ... B (at most half the FFT size either way), and keeps
// the best shift; its frequency is s * rate / 2N.
//
// Configure on a reference (prepareReference builds the FFT buffers and
// plans); run then allocates nothing, except to resample the reference once
// when a signal comes at another rate, and to grow the detection list.
#pragma once
#include <fftw3.h>

#include <cstdint>
#include <vector>

#include "base/stoppredicate.h"
#include "sampledata/cpxblock.h"
#include "sampledata/typecpx.h"

struct MatchedFilterDetection {
    int64_t position;  // sample index in the signal where the reference starts
    float level;       // dB relative to the reference energy
    float frequency;   // Hz; 0 for the search without frequency shifts
};

class MatchedFilter {
public:
    // A reference (not owned; it must outlive the filter's use) is prepared at once.
    explicit MatchedFilter(const CpxBlock* reference = nullptr);
    ~MatchedFilter();
    MatchedFilter(const MatchedFilter&) = delete;
    MatchedFilter& operator=(const MatchedFilter&) = delete;

    // (Re)builds the buffers, plans, energy and reference spectrum from the
    // current reference. False when the reference is missing or empty, not
    // float samples, or when the buffers or plans cannot be had.
    bool prepareReference();
    bool isReady() const { return m_inverse != nullptr; }

    // Searches a signal (float samples, first channel) for the reference:
    // freqBins 0 searches positions only, else positions and shifts up to
    // +-freqBins bins (a negative count searches no shift). Answers the
    // detections this call added, or -1 for a missing or empty signal, a
    // filter that is not ready, a rate of 0 on either side, or a reference
    // that could not be brought to the signal's rate. A stop test, when
    // given, is asked every few thousand samples of work: when it answers
    // true the search ends there (the detections found so far stay) and
    // stopped() answers true until the next call.
    int run(const CpxBlock* signal, int freqBins, float thresholdDb, const StopPredicate& stop = nullptr);
    bool stopped() const { return m_stopped; }

    // The bin count for a search up to +-maxOffsetHz at signalRate:
    // (int)(|maxOffsetHz| / h) + 1 with h = signalRate / (2N) / 2, in floating
    // point; -1 when h is not a positive number or the filter is not ready.
    int frequencyBins(float maxOffsetHz, double signalRate) const;

    // The oldest detection, removed from the list; false when there is none.
    bool popDetection(MatchedFilterDetection* detection);
    void clearDetections();
    size_t pendingDetections() const { return m_detections.size() - m_popped; }

    int referenceLength() const { return m_length; }
    int fftSize() const { return m_fftSize; }
    float energy() const { return m_energy; }
    // The reference in use: the caller's, or the filter's resampled copy.
    const CpxBlock* reference() const { return m_reference; }

private:
    // Correlation of the time buffer with the reference; the best start
    // position 0 ... lastLag, or -1 below the threshold.
    int searchOffset(float* level, float thresholdDb, int lastLag);
    int searchFrequency(const CpxBlock* signal, int bins, float thresholdDb);
    int searchPositions(const CpxBlock* signal, float thresholdDb);
    // Fills the time buffer with the signal's 2N samples from b (zeros past
    // its end); answers the last full-overlap start position in the block.
    int loadBlock(const CpxBlock* signal, int64_t b);
    // Best start position 0 ... lastLag of the inverse FFT in the output
    // buffer, by magnitude (the first of equal ones); its level through `level`.
    int peak(int lastLag, float* level) const;
    bool resampleReference(uint64_t signalRate);
    // Counts `work` samples processed; asks the stop test once enough have
    // gone by since the last question. True once the search must end.
    bool stopNow(uint64_t work);
    void freeBuffers();

    const CpxBlock* m_reference = nullptr;
    CpxBlockPtr m_owned;  // the resampled reference, when there is one
    int m_length = 0;     // N
    int m_fftSize = 0;    // 2N
    float m_energy = 1.0f;
    TYPECPX* m_time = nullptr;
    TYPECPX* m_output = nullptr;
    TYPECPX* m_referenceSpectrum = nullptr;
    TYPECPX* m_signalSpectrum = nullptr;  // the frequency search's block spectrum
    fftwf_plan m_forward = nullptr;
    fftwf_plan m_inverse = nullptr;
    std::vector<MatchedFilterDetection> m_detections;
    size_t m_popped = 0;
    const StopPredicate* m_stop = nullptr;  // the running search's
    uint64_t m_sinceStopTest = 0;
    bool m_stopped = false;
};
