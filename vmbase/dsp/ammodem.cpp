/*
 * Wraps two liquid-dsp ampmodem objects behind the analog modem interfaces. configure makes a
 * modulator and a demodulator with the same settings and replaces the current pair only when both
 * exist. The block and in-place calls pass the library's block functions to the analogblocks
 * loops. Every call first checks its object, so an unconfigured modem answers null or leaves the
 * samples untouched.
 */
#include "dsp/ammodem.h"

#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include "dsp/analogblocks.h"

namespace {

// Reinterprets TYPECPX as the library's complex float; the const overload strips const because the
// block functions take plain pointers.
liquid_float_complex* lq(TYPECPX* p) { return reinterpret_cast<liquid_float_complex*>(p); }
liquid_float_complex* lq(const TYPECPX* p) { return lq(const_cast<TYPECPX*>(p)); }

// The library's block functions in the form analogblocks runs.
auto modulator(ampmodem q) {
    return [q](const float* m, int n, TYPECPX* s) {
        ampmodem_modulate_block(q, const_cast<float*>(m), static_cast<unsigned>(n), lq(s));
    };
}
auto demodulator(ampmodem q) {
    return [q](const TYPECPX* x, int n, float* y) { ampmodem_demodulate_block(q, lq(x), static_cast<unsigned>(n), y); };
}

}  // namespace

AmModem::~AmModem() { destroy(); }

void AmModem::destroy() {
    if (m_mod) ampmodem_destroy(m_mod);
    if (m_dem) ampmodem_destroy(m_dem);
    m_mod = nullptr;
    m_dem = nullptr;
}

bool AmModem::configure(float index, uint32_t type, bool suppressedCarrier) {
    if (!validIndex(index) || type > LSB) return false;
    // The library's own create takes the index, the type and the carrier
    // switch (no carrier frequency).
    const auto t = static_cast<liquid_ampmodem_type>(type);
    ampmodem mod = ampmodem_create(index, t, suppressedCarrier ? 1 : 0);
    // The second object is made only after the first succeeds; if it fails, the first is destroyed
    // and the old pair stays in use.
    ampmodem dem = mod ? ampmodem_create(index, t, suppressedCarrier ? 1 : 0) : nullptr;
    if (!mod || !dem) {
        if (mod) ampmodem_destroy(mod);
        return false;
    }
    // The old pair goes only once both new ones exist.
    destroy();
    m_mod = mod;
    m_dem = dem;
    m_index = index;
    m_type = type;
    return true;
}

CpxBlock* AmModem::modulate(const FloatBlock* in) {
    CpxBlock* out = m_mod ? analogblocks::modulate(in, 1.0, modulator(m_mod)) : nullptr;
    // Overrides the new block number that analogblocks::modulate gives.
    if (out) out->id = 0;
    return out;
}

FloatBlock* AmModem::demodulate(const CpxBlock* in) {
    return m_dem ? analogblocks::demodulate(in, demodulator(m_dem)) : nullptr;
}

void AmModem::demodulateInPlace(TYPECPX* samples, int n) {
    if (m_dem && n > 0 && samples) analogblocks::demodulateInPlace(samples, n, demodulator(m_dem));
}

void AmModem::modulateInPlace(TYPECPX* samples, uint32_t n) {
    if (m_mod && samples) analogblocks::modulateInPlace(samples, n, modulator(m_mod));
}
