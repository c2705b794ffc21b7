// GMSK modulator over liquid-dsp's gmskmod (with the matching gmskdem made
// beside it). Bits are sent least significant first: bit j of byte i is
// symbol 8i + j, each giving samples-per-symbol complex samples.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sampledata/typecpx.h"

class GmskModulator {
public:
    // The ranges the modulator accepts: liquid-dsp needs at least 2 samples per
    // symbol, a delay of at least 1 symbol and a bandwidth-time product in
    // (0, 1). The upper bounds keep the pulse filters (2 x sps x delay + 1
    // taps, which liquid-dsp designs in arrays on the stack) small.
    static constexpr int kMaxSamplesPerSymbol = 64;
    static constexpr int kMaxDelay = 32;
    static bool validSettings(int64_t sps, int64_t delay, double bt);

    GmskModulator() = default;
    ~GmskModulator();
    GmskModulator(const GmskModulator&) = delete;
    GmskModulator& operator=(const GmskModulator&) = delete;

    // Replaces the liquid-dsp objects. False (nothing changed) when the
    // settings are refused or the objects cannot be made.
    bool configure(int64_t sps, int64_t delay, double bt);
    bool ready() const { return m_mod != nullptr; }
    int samplesPerSymbol() const { return m_sps; }

    // Samples that n bytes give (8 symbols per byte).
    uint64_t outputLength(uint64_t nbytes) const { return nbytes * 8u * static_cast<uint64_t>(m_sps); }
    // Modulates n bytes into out (room for outputLength(n)); nothing before configure.
    void modulate(const uint8_t* bytes, size_t n, TYPECPX* out);
    // One decision per whole symbol of the samples, packed eight to a byte with
    // the first decision in the most significant bit; whole bytes only.
    std::vector<uint8_t> demodulateBytes(const TYPECPX* samples, size_t n);

private:
    void destroy();

    int m_sps = 2;
    int m_delay = 2;
    float m_bt = 0.25f;
    struct gmskmod_s* m_mod = nullptr;
    struct gmskdem_s* m_dem = nullptr;
};
