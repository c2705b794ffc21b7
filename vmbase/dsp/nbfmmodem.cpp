/*
 * Narrow-band FM over liquid-dsp's freqmod and freqdem with one modulation index. configure
 * replaces both objects together, and modulate and demodulate create a missing one from the stored
 * index before handing the block work to analogblocks.
 */
#include "dsp/nbfmmodem.h"

#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include "dsp/analogblocks.h"

namespace {

liquid_float_complex* lq(TYPECPX* p) { return reinterpret_cast<liquid_float_complex*>(p); }
// liquid-dsp's block calls take non-const pointers, so const is cast away.
liquid_float_complex* lq(const TYPECPX* p) { return lq(const_cast<TYPECPX*>(p)); }

// The library's block demodulator in the form analogblocks runs.
auto demodulator(freqdem q) {
    // The object is captured by value, so the callable keeps the demodulator that existed when it
    // was made.
    return [q](const TYPECPX* x, int n, float* y) { freqdem_demodulate_block(q, lq(x), static_cast<unsigned>(n), y); };
}

}  // namespace

NbfmModem::~NbfmModem() {
    if (m_mod) freqmod_destroy(m_mod);
    if (m_dem) freqdem_destroy(m_dem);
}

bool NbfmModem::configure(float index) {
    if (!validIndex(index)) return false;
    freqmod mod = freqmod_create(index);
    freqdem dem = mod ? freqdem_create(index) : nullptr;
    // Both are made before the old ones are destroyed, so a failure changes nothing.
    if (!mod || !dem) {
        if (mod) freqmod_destroy(mod);
        return false;
    }
    if (m_mod) freqmod_destroy(m_mod);
    if (m_dem) freqdem_destroy(m_dem);
    m_mod = mod;
    m_dem = dem;
    m_index = index;
    return true;
}

bool NbfmModem::ensureModulator() {
    if (!m_mod && validIndex(m_index)) m_mod = freqmod_create(m_index);
    return m_mod != nullptr;
}

bool NbfmModem::ensureDemodulator() {
    if (!m_dem && validIndex(m_index)) m_dem = freqdem_create(m_index);
    return m_dem != nullptr;
}

CpxBlock* NbfmModem::modulate(const FloatBlock* in) {
    if (!in || !ensureModulator()) return nullptr;
    return analogblocks::modulate(in, kModulatorGain, [q = m_mod](const float* m, int n, TYPECPX* s) {
        freqmod_modulate_block(q, const_cast<float*>(m), static_cast<unsigned>(n), lq(s));
    });
}

FloatBlock* NbfmModem::demodulate(const CpxBlock* in) {
    if (!in || !in->floatdata || !ensureDemodulator()) return nullptr;
    return analogblocks::demodulate(in, demodulator(m_dem));
}

void NbfmModem::demodulateInPlace(TYPECPX* samples, int n) {
    // Unlike demodulate, this never creates the demodulator; without one, or for empty input, the
    // samples are left as they are.
    if (m_dem && n > 0 && samples) analogblocks::demodulateInPlace(samples, n, demodulator(m_dem));
}
