// Decomposition of a whole block into K sub-bands with the polyphase filter
// bank, optionally shifted in frequency first: the first P * K samples
// (P = length / K per band) are taken K at a time, mixed by the shift's
// oscillator (which runs on across groups) and handed to the bank; band j's
// output goes to its own buffer. Configure once; process then allocates
// nothing.
#pragma once
#include <cstdint>
#include <memory>

#include "base/stoppredicate.h"
#include "dsp/polyphasefilterbank.h"
#include "dsp/shiftmixer.h"
#include "sampledata/typecpx.h"

class BandDecomposer {
public:
    BandDecomposer() = default;
    ~BandDecomposer();
    BandDecomposer(const BandDecomposer&) = delete;
    BandDecomposer& operator=(const BandDecomposer&) = delete;

    // Fewer samples per band than this are refused.
    static constexpr uint32_t kMinSamplesPerBand = 16;

    // Taps per band for K bands: 8 when 8 K > 2047, else the smallest even
    // T >= 10 with T K >= 2048.
    static int tapsPerBand(int bands);

    // K bands over blocks of `length` samples at sampleRate; a shift (in Hz)
    // is mixed in when `shifting`. False when K < 1, when a band would get
    // fewer than kMinSamplesPerBand samples, when the shift's step is not a
    // finite number, or when the bank cannot be set up.
    bool configure(int bands, uint32_t length, double sampleRate, bool shifting, float shiftHz);

    int bands() const { return m_bands; }
    uint32_t samplesPerBand() const { return m_perBand; }
    // Centre of band j relative to the input's centre, in Hz: (j - K/2) fs / K.
    double bandOffsetHz(int band) const;
    // Rate of every band: fs / K.
    double bandRate() const { return m_bands > 0 ? m_rate / m_bands : 0.0; }

    // Reads in[0 .. K * P) and writes P samples to each out[j], j = 0 .. K - 1.
    // A stop test, when given, is asked every few thousand input samples:
    // when it answers true the call ends there (the rest of the outputs
    // unwritten) and stopped() answers true until the next call.
    void process(const TYPECPX* in, TYPECPX* const* out, const StopPredicate& stop = nullptr);
    bool stopped() const { return m_stopped; }

private:
    std::unique_ptr<PolyphaseFilterBank> m_bank;
    ShiftMixer m_mixer;
    bool m_shifting = false;
    int m_bands = 0;
    uint32_t m_perBand = 0;
    double m_rate = 0.0;
    bool m_stopped = false;
};
