// QPSK modulator with root-raised-cosine pulse shaping run through
// liquid-dsp's firfilt_cccf. Each byte's two low bits choose the phase
// (0: pi/4, 1: 7pi/4, 2: 3pi/4, 3: 5pi/4); the symbol is held for
// resample-factor samples, each pushed through the filter. The filter's delay
// line carries over from one call to the next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sampledata/typecpx.h"

class QpskModulator {
public:
    // Samples per symbol in [1, 64], span in symbols in [1, 64], roll-off in
    // [0, 1]: the taps (factor x span) stay few enough to design and run.
    static constexpr int64_t kMaxResampleFactor = 64;
    static constexpr int64_t kMaxSymbolSpan = 64;
    static bool validSettings(int64_t factor, int64_t span, double rolloff);

    // Root-raised-cosine taps over factor x span samples, the roll-off nudged
    // by 0.0001 off the singular points, normalised to a sum of 1. Empty
    // when the settings are refused or the design is not finite.
    static std::vector<TYPECPX> designRRC(int64_t factor, int64_t span, double rolloff);

    QpskModulator() = default;
    ~QpskModulator();
    QpskModulator(const QpskModulator&) = delete;
    QpskModulator& operator=(const QpskModulator&) = delete;

    // New taps and a new filter; false (nothing changed) when refused.
    bool configure(int64_t factor, int64_t span, double rolloff);
    bool ready() const { return m_filter != nullptr; }
    int resampleFactor() const { return m_factor; }
    const std::vector<TYPECPX>& taps() const { return m_taps; }

    uint64_t outputLength(uint64_t nbytes) const { return nbytes * static_cast<uint64_t>(m_factor); }
    void modulate(const uint8_t* bytes, size_t n, TYPECPX* out);

private:
    int m_factor = 2;
    int m_span = 17;
    float m_rolloff = 0.35f;
    std::vector<TYPECPX> m_taps;
    struct firfilt_cccf_s* m_filter = nullptr;
};
