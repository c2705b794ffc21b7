#include "dsp/nbfmmodem.h"

#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include "base/clock.h"
#include "base/numbers.h"

NbfmModem::~NbfmModem() {
    if (m_mod) freqmod_destroy(m_mod);
    if (m_dem) freqdem_destroy(m_dem);
}

bool NbfmModem::configure(float index) {
    if (!validIndex(index)) return false;
    freqmod mod = freqmod_create(index);
    freqdem dem = mod ? freqdem_create(index) : nullptr;
    if (!mod || !dem) {
        if (mod) freqmod_destroy(mod);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_mod) freqmod_destroy(m_mod);
    if (m_dem) freqdem_destroy(m_dem);
    m_mod = mod;
    m_dem = dem;
    m_index = index;
    return true;
}

float NbfmModem::index() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_index;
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
    if (!in || (in->length > 0 && !in->samples)) return nullptr;
    CpxBlockPtr out(new_cpx_block(in->length));
    if (!out) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!ensureModulator()) return nullptr;
    TYPECPX* y = out->cpx();
    for (uint32_t i = 0; i < in->length; i++) {
        liquid_float_complex s;
        freqmod_modulate(m_mod, in->samples[i], &s);
        y[i].re = static_cast<float>(s.real() * kModulatorGain);
        y[i].im = static_cast<float>(s.imag() * kModulatorGain);
    }
    out->length = in->length;
    out->sampleRate = clampToInteger<uint64_t>(in->sampleRate);
    out->centerFrequency = 0;
    out->timestamp = nowMs();
    out->fullScale = 1.0f;
    return out.release();
}

FloatBlock* NbfmModem::demodulate(const CpxBlock* in) {
    if (!in || !in->floatdata || (in->length > 0 && !in->samples)) return nullptr;
    FloatBlockPtr out(new_float_block(in->length));
    if (!out) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!ensureDemodulator()) return nullptr;
    const TYPECPX* x = in->cpx();
    for (uint32_t i = 0; i < in->length; i++)
        freqdem_demodulate(m_dem, liquid_float_complex(x[i].re, x[i].im), &out->samples[i]);
    out->id = 0;
    out->length = in->length;
    out->timestamp = nowMs();
    out->sampleRate = static_cast<double>(in->sampleRate);
    return out.release();
}

void NbfmModem::demodulateInPlace(TYPECPX* samples, int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_dem || n < 1 || !samples) return;
    for (int i = 0; i < n; i++) {
        float m = 0.0f;
        freqdem_demodulate(m_dem, liquid_float_complex(samples[i].re, samples[i].im), &m);
        samples[i].re = m;
        samples[i].im = m;
    }
}
