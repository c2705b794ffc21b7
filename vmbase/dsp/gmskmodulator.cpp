/*
 * Pairs a liquid-dsp GMSK modulator and demodulator made with the same samples per symbol, delay
 * and bandwidth-time product. configure swaps both in together; modulate and demodulateBytes then
 * map each bit to m_sps samples and back, and both do nothing before that.
 */
#include "dsp/gmskmodulator.h"

#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include <cmath>

bool GmskModulator::validSettings(int64_t sps, int64_t delay, double bt) {
    // bt is tested as the float that liquid-dsp receives, so a value that rounds to 1.0f is
    // refused.
    return sps >= 2 && sps <= kMaxSamplesPerSymbol && delay >= 1 && delay <= kMaxDelay && std::isfinite(bt) &&
           static_cast<float>(bt) > 0.0f && static_cast<float>(bt) < 1.0f;
}

GmskModulator::~GmskModulator() { destroy(); }

void GmskModulator::destroy() {
    if (m_mod) gmskmod_destroy(m_mod);
    if (m_dem) gmskdem_destroy(m_dem);
    m_mod = nullptr;
    m_dem = nullptr;
}

bool GmskModulator::configure(int64_t sps, int64_t delay, double bt) {
    if (!validSettings(sps, delay, bt)) return false;
    const float fbt = static_cast<float>(bt);
    gmskmod mod = gmskmod_create(static_cast<unsigned>(sps), static_cast<unsigned>(delay), fbt);
    // Both new objects are made before the old ones go, so a failure leaves the previous
    // configuration working.
    gmskdem dem = mod ? gmskdem_create(static_cast<unsigned>(sps), static_cast<unsigned>(delay), fbt) : nullptr;
    if (!mod || !dem) {
        if (mod) gmskmod_destroy(mod);
        return false;
    }
    destroy();
    m_mod = mod;
    m_dem = dem;
    m_sps = static_cast<int>(sps);
    m_delay = static_cast<int>(delay);
    m_bt = fbt;
    return true;
}

void GmskModulator::modulate(const uint8_t* bytes, size_t n, TYPECPX* out) {
    if (!m_mod) return;
    auto* y = reinterpret_cast<liquid_float_complex*>(out);
    for (size_t i = 0; i < n; i++) {
        for (int j = 0; j < 8; j++) {
            // Bit 0 of each byte is sent first; with sps 4, two bytes fill 2 x 8 x 4 = 64 samples.
            gmskmod_modulate(m_mod, (bytes[i] >> j) & 1u, y);
            y += m_sps;
        }
    }
}

std::vector<uint8_t> GmskModulator::demodulateBytes(const TYPECPX* samples, size_t n) {
    std::vector<uint8_t> out;
    if (!m_dem) return out;
    // Partial symbols and bytes are dropped: n = 70 at sps 4 gives 17 symbols, so 2 bytes are made
    // from the first 16.
    const size_t symbols = n / static_cast<size_t>(m_sps);
    out.assign(symbols / 8, 0);
    std::vector<liquid_float_complex> x(static_cast<size_t>(m_sps));
    for (size_t s = 0; s < out.size() * 8; s++) {
        for (int k = 0; k < m_sps; k++) {
            const TYPECPX& v = samples[s * static_cast<size_t>(m_sps) + static_cast<size_t>(k)];
            x[static_cast<size_t>(k)] = liquid_float_complex(v.re, v.im);
        }
        unsigned bit = 0;
        gmskdem_demodulate(m_dem, x.data(), &bit);
        if (bit) out[s / 8] |= static_cast<uint8_t>(0x80u >> (s % 8));
    }
    return out;
}
