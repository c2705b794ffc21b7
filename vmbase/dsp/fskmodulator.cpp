/*
 * Drives a liquid-dsp fskmod and fskdem pair. configure validates the settings, creates both
 * objects and swaps them in only when both exist. modulate cuts bytes into symbols of m_bps bits,
 * modulateSymbols takes one symbol per byte, and each symbol writes m_sps samples. The demodulator
 * is created and destroyed under the FFTW plan lock.
 */
#include "dsp/fskmodulator.h"

#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include <cmath>

#include "base/fftwmt.h"

bool FskModulator::validSettings(int64_t bps, int64_t sps, double spacing) {
    if (bps < 1 || bps > kMaxBitsPerSymbol) return false;
    // Each symbol needs at least one sample per tone: for example, bps 3 needs sps of 8 or more.
    if (sps < (int64_t(1) << bps) || sps > kMaxSamplesPerSymbol) return false;
    const float s = static_cast<float>(spacing);
    // Spacing is checked after the cast to float, so a double just under 0.5 that rounds up to
    // 0.5f is refused.
    return std::isfinite(spacing) && s > 0.0f && s < 0.5f;
}

FskModulator::~FskModulator() { destroy(); }

void FskModulator::destroy() {
    if (m_mod) fskmod_destroy(m_mod);
    // The demodulator holds an FFTW plan.
    if (m_dem) FFTWMT::instance().WithPlanLock([this] { fskdem_destroy(m_dem); });
    m_mod = nullptr;
    m_dem = nullptr;
}

bool FskModulator::configure(int64_t bps, int64_t sps, double spacing) {
    if (!validSettings(bps, sps, spacing)) return false;
    const float s = static_cast<float>(spacing);
    fskmod mod = fskmod_create(static_cast<unsigned>(bps), static_cast<unsigned>(sps), s);
    fskdem dem = mod ? FFTWMT::instance().WithPlanLock([&] {
        return fskdem_create(static_cast<unsigned>(bps), static_cast<unsigned>(sps), s);
    })
                     : nullptr;
    if (!mod || !dem) {
        if (mod) fskmod_destroy(mod);
        return false;
    }
    // The old objects go only after both new ones exist, so a refusal leaves the previous setup
    // intact.
    destroy();
    m_mod = mod;
    m_dem = dem;
    m_bps = static_cast<int>(bps);
    m_sps = static_cast<uint32_t>(sps);
    m_spacing = s;
    return true;
}

void FskModulator::modulate(const uint8_t* bytes, size_t n, TYPECPX* out) {
    if (!m_mod) return;
    auto* y = reinterpret_cast<liquid_float_complex*>(out);
    const unsigned mask = (1u << m_bps) - 1u;
    for (size_t i = 0; i < n; i++) {
        // With bps 3, a byte gives symbols from bits 0, 3 and 6; the last symbol holds only bits 6
        // and 7, so three symbols make 3 * m_sps samples. With bps of 8 or more, each byte gives
        // one symbol.
        for (int first = 0; first < 8; first += m_bps) {
            fskmod_modulate(m_mod, (static_cast<unsigned>(bytes[i]) >> first) & mask, y);
            y += m_sps;
        }
    }
}

void FskModulator::modulateSymbols(const uint8_t* bytes, size_t n, TYPECPX* out) {
    if (!m_mod) return;
    auto* y = reinterpret_cast<liquid_float_complex*>(out);
    const unsigned mask = (1u << m_bps) - 1u;
    for (size_t i = 0; i < n; i++) {
        // Bits above bits-per-symbol are dropped.
        fskmod_modulate(m_mod, bytes[i] & mask, y);
        y += m_sps;
    }
}
