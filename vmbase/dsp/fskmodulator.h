// M-ary FSK modulator over liquid-dsp's fskmod (with the matching fskdem
// made beside it): symbols of bits-per-symbol bits, each giving
// samples-per-symbol complex samples, the tones spread over `spacing` (a
// fraction of the sample rate).
#pragma once
#include <cstddef>
#include <cstdint>

#include "sampledata/typecpx.h"

class FskModulator {
public:
    // liquid-dsp's ranges: bits per symbol above 0, samples per symbol in
    // [2^bits, 2048], spacing in (0, 0.5). 11 bits per symbol is the most
    // that 2048 samples per symbol allow.
    static constexpr int64_t kMaxSamplesPerSymbol = 2048;
    static constexpr int64_t kMaxBitsPerSymbol = 11;
    static bool validSettings(int64_t bps, int64_t sps, double spacing);

    FskModulator() = default;
    ~FskModulator();
    FskModulator(const FskModulator&) = delete;
    FskModulator& operator=(const FskModulator&) = delete;

    // Replaces the liquid-dsp objects; false (nothing changed) when refused.
    bool configure(int64_t bps, int64_t sps, double spacing);
    bool ready() const { return m_mod != nullptr; }
    uint32_t samplesPerSymbol() const { return m_sps; }
    int bitsPerSymbol() const { return m_bps; }

    // Symbols one byte gives when cut from bit 0 up: ceil(8 / bps).
    uint32_t symbolsPerByte() const { return m_bps >= 8 ? 1u : static_cast<uint32_t>((8 + m_bps - 1) / m_bps); }
    // Output of modulate / modulateSymbols for n bytes (0 before configure).
    uint64_t bytesLength(uint64_t n) const { return ready() ? n * symbolsPerByte() * m_sps : 0; }
    uint64_t symbolsLength(uint64_t n) const { return ready() ? n * m_sps : 0; }
    // Each byte cut into symbols from its least significant bit.
    void modulate(const uint8_t* bytes, size_t n, TYPECPX* out);
    // Each byte one symbol, masked to bits-per-symbol bits.
    void modulateSymbols(const uint8_t* bytes, size_t n, TYPECPX* out);

private:
    void destroy();

    uint32_t m_sps = 0;
    int m_bps = 1;
    float m_spacing = 0.45f;
    struct fskmod_s* m_mod = nullptr;
    struct fskdem_s* m_dem = nullptr;
};
