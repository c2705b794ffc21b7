// Watches a receiver's band for changes against a learned reference: an
// averaged power spectrum of N bins, measured from the receiver's stream.
// The first measurement becomes the reference (later raised by
// updateReference, or let decay); every bin whose level exceeds the
// reference by more than the power threshold is "up", and runs of up bins
// become activities that start, grow, move and end, one event per change.
// Bins can be ignored for good or frozen for a while around an activity.
#pragma once
#include <fftw3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "dsp/spectrumactivity.h"
#include "dsp/spectrumsource.h"

// One measurement: per bin (most negative frequency first) the average and
// the peak level in dB.
struct SpectrumProfile {
    explicit SpectrumProfile(int n) : bins(n), average(n, 0.0f), peak(n, 0.0f) {}
    int bins;
    std::vector<float> average;
    std::vector<float> peak;
};

class SpectrumChangeDetector {
public:
    static constexpr int kMinBins = 3;
    static constexpr int kMaxBins = 1 << 20;

    // Bin counts outside kMinBins ... kMaxBins are refused: the detector is
    // then not ready and measures nothing.
    SpectrumChangeDetector(uint64_t centreHz, int bins);
    ~SpectrumChangeDetector();
    SpectrumChangeDetector(const SpectrumChangeDetector&) = delete;
    SpectrumChangeDetector& operator=(const SpectrumChangeDetector&) = delete;

    static bool validBinCount(int bins) { return bins >= kMinBins && bins <= kMaxBins; }
    bool isReady() const { return m_bins > 0; }

    // Only the first call has an effect; it reads the receive rate.
    void setRx(std::unique_ptr<SpectrumSource> source);
    bool hasRadio() const { return m_source != nullptr; }
    // Frames per measurement (negative counts are taken as 0: set from the
    // rate at the next measurement).
    void setFrameCount(int frames);
    int frameCount() const { return m_frames; }

    bool computeSpectrum(const CpxBlock* block, float* average, float* peak);
    void updateReference();
    int runChangeDetector(bool decayReference);
    int detectChanges(const SpectrumProfile& current, SpectrumProfile& reference, bool decayReference);

    bool addIgnoreRange(int64_t fromHz, int64_t toHz);
    void freezeFor(uint64_t activityId, uint64_t durationMs);
    const CpxBlock* getLastCapture() const { return m_lastCapture.get(); }
    void setPowerThreshold(float db) { m_threshold = db; }
    float getPowerThreshold() const { return m_threshold; }

    ActivityEvent* popDetection();
    void clearDetections();
    int pendingEvents() const { return static_cast<int>(m_events.size()); }
    int64_t binToFrequency(int bin) const {
        return bin_to_frequency(m_sampleRate, m_centre, m_bins, bin);
    }

    int bins() const { return m_bins; }
    int64_t sampleRate() const { return m_sampleRate; }
    const SpectrumProfile* reference() const { return m_reference.get(); }
    SpectrumProfile* reference() { return m_reference.get(); }
    // Makes the reference from a known profile (for callers that learned it elsewhere).
    void setReference(const SpectrumProfile& p);
    bool isIgnored(int bin) const { return bin >= 0 && bin < m_bins && m_ignored[bin]; }
    bool isFrozen(int bin, uint64_t now) const { return bin >= 0 && bin < m_bins && now < m_frozenUntil[bin]; }
    const SpectrumActivity* activityOf(int bin) const { return bin >= 0 && bin < m_bins ? m_activityOf[bin] : nullptr; }
    int activityCount() const { return static_cast<int>(m_activities.size()); }

private:
    // The samples of one measurement (step 1): 0 when none can be taken.
    uint32_t measurementSize(int framesDivisor);
    std::unique_ptr<SpectrumProfile> measure(int framesDivisor, CpxBlockPtr* capture);
    bool makePlan();
    void releasePlan();
    void report(SpectrumActivity* a);
    void endActivity(SpectrumActivity* a, uint64_t now);

    uint64_t m_centre;
    int64_t m_sampleRate = 0;
    int m_bins;
    int m_frames = 0;
    std::unique_ptr<SpectrumProfile> m_reference;
    std::vector<char> m_ignored;
    std::vector<uint64_t> m_frozenUntil;
    CpxBlockPtr m_lastCapture;
    float m_threshold = 10.0f;
    int m_fftSize = 0;
    TYPECPX* m_fftIn = nullptr;
    TYPECPX* m_fftOut = nullptr;
    fftwf_plan m_plan = nullptr;
    std::unique_ptr<SpectrumSource> m_source;
    std::vector<SpectrumActivity*> m_activityOf;
    // The activities themselves, each owned once here.
    std::list<std::unique_ptr<SpectrumActivity>> m_activities;
    ActivityEventList m_events;
};
