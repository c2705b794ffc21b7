// Watches the band of one receiver for signals. Each pass takes a capture of
// M * F * B samples, splits it into M bands with the polyphase filter bank
// and tests, band by band and for each of B statistics blocks of F samples,
// whether the magnitudes follow the Rayleigh distribution of noise. Runs of
// neighbouring bands that do not are tracked as activities, each change
// queued as an ActivityEvent.
//
// Bands 0 and M - 1 lie at the filter bank's edges and are never evaluated.
// An activity of several bands reports the centre of its run.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "dsp/bandstatistics.h"
#include "dsp/polyphasefilterbank.h"
#include "dsp/spectrumactivity.h"
#include "dsp/spectrumsource.h"

class SpectrumBlock {
public:
    static constexpr int kMinBands = 3;
    static constexpr int kMaxBands = 32768;

    // Band counts outside kMinBands ... kMaxBands are refused: the block is
    // then not ready and every pass gives 0.
    SpectrumBlock(int64_t centreHz, int bands);
    ~SpectrumBlock();
    SpectrumBlock(const SpectrumBlock&) = delete;
    SpectrumBlock& operator=(const SpectrumBlock&) = delete;

    static bool validBandCount(int bands) { return bands >= kMinBands && bands <= kMaxBands; }
    // The taps per band the block's filter bank uses for M bands.
    static int tapsForBands(int bands);

    bool isReady() const { return m_ready; }
    // Keeps F and B (both at least 1, F * B * M within a capture's size) and
    // remakes the statistics; false (nothing changed) otherwise.
    bool setFrameCounts(int f, int b);
    // Only the first call has an effect; it reads the receive rate.
    void setRx(std::unique_ptr<SpectrumSource> source);
    bool hasRx() const { return m_source != nullptr; }
    void addIgnoreRange(int64_t fromHz, int64_t toHz);

    // One pass; the number of events waiting.
    int runDetections();
    // Band decisions and activity tracking for one pass's measurements.
    int updateDetections(const float* levels, const bool* evaluated, const float* scores, const float* deviations);

    // The oldest event, removed (the caller frees it), or null.
    ActivityEvent* popDetection();
    void clearDetections();
    int pendingEvents() const { return static_cast<int>(m_events.size()); }
    int64_t binToFrequency(int bin) const { return bin_to_frequency(m_sampleRate, m_centre, m_bands, bin); }

    int bands() const { return m_bands; }
    int tapsPerBand() const { return m_taps; }
    uint32_t samplesPerPass() const;
    int64_t sampleRate() const { return m_sampleRate; }
    bool isIgnored(int band) const { return band >= 0 && band < m_bands && m_records[band].ignored; }
    bool isActive(int band) const { return band >= 0 && band < m_bands && m_records[band].active; }
    const SpectrumActivity* activityOf(int band) const {
        return band >= 0 && band < m_bands ? m_activityOf[band] : nullptr;
    }
    int activityCount() const { return static_cast<int>(m_activities.size()); }
    float bandNoise(int band) const { return m_records[band].noise; }
    // The last pass's per-band measurements.
    const std::vector<float>& bandLevels() const { return m_bandLevel; }
    const std::vector<float>& bandScores() const { return m_bandScore; }
    const std::vector<float>& bandDeviations() const { return m_bandDeviation; }

private:
    struct BandRecord {
        bool ignored = false;
        bool active = false;
        float noise = -140.0f;
        bool noiseInitialised = false;
        float level = -140.0f;
    };

    void report(SpectrumActivity* a);
    // Ends the activity: its event, its slots cleared, the activity freed.
    void endActivity(SpectrumActivity* a, uint64_t now);

    int64_t m_centre;
    int64_t m_sampleRate = 0;
    int m_bands;
    int m_taps = 0;
    bool m_ready = false;
    std::vector<SpectrumActivity*> m_activityOf;
    // The activities themselves, each owned once here.
    std::list<std::unique_ptr<SpectrumActivity>> m_activities;
    std::vector<BandRecord> m_records;
    std::vector<std::unique_ptr<BandStatistics>> m_stats;
    std::unique_ptr<SpectrumSource> m_source;
    ActivityEventList m_events;
    int m_f = 0;
    int m_b = 0;
    std::vector<float> m_scoreMatrix;  // B x M, column-major: (b, k) at k * B + b
    std::vector<float> m_bandLevel;
    std::vector<float> m_bandScore;
    std::vector<float> m_bandDeviation;
    std::vector<char> m_bandEvaluated;
    std::unique_ptr<PolyphaseFilterBank> m_bank;
};
