#include "dsp/ammodem.h"

#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include "base/clock.h"
#include "base/numbers.h"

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
    ampmodem dem = mod ? ampmodem_create(index, t, suppressedCarrier ? 1 : 0) : nullptr;
    if (!mod || !dem) {
        if (mod) ampmodem_destroy(mod);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    destroy();
    m_mod = mod;
    m_dem = dem;
    m_index = index;
    m_type = type;
    return true;
}

bool AmModem::isConfigured() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_mod && m_dem;
}

float AmModem::index() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_index;
}

uint32_t AmModem::type() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_type;
}

CpxBlock* AmModem::modulate(const FloatBlock* in) {
    if (!in || (in->length > 0 && !in->samples)) return nullptr;
    CpxBlockPtr out(new_cpx_block(in->length));
    if (!out) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_mod) return nullptr;
    TYPECPX* y = out->cpx();
    for (uint32_t i = 0; i < in->length; i++) {
        liquid_float_complex s;
        ampmodem_modulate(m_mod, in->samples[i], &s);
        y[i].re = s.real();
        y[i].im = s.imag();
    }
    out->id = 0;
    out->length = in->length;
    out->sampleRate = clampToInteger<uint64_t>(in->sampleRate);
    out->centerFrequency = 0;
    out->timestamp = nowMs();
    out->fullScale = 1.0f;
    return out.release();
}

FloatBlock* AmModem::demodulate(const CpxBlock* in) {
    if (!in || !in->floatdata || (in->length > 0 && !in->samples)) return nullptr;
    FloatBlockPtr out(new_float_block(in->length));
    if (!out) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_dem) return nullptr;
    const TYPECPX* x = in->cpx();
    for (uint32_t i = 0; i < in->length; i++)
        ampmodem_demodulate(m_dem, liquid_float_complex(x[i].re, x[i].im), &out->samples[i]);
    out->id = 0;
    out->length = in->length;
    out->timestamp = nowMs();
    out->sampleRate = static_cast<double>(in->sampleRate);
    return out.release();
}

void AmModem::demodulateInPlace(TYPECPX* samples, int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_dem || n < 1 || !samples) return;
    for (int i = 0; i < n; i++) {
        float x = 0.0f;
        ampmodem_demodulate(m_dem, liquid_float_complex(samples[i].re, samples[i].im), &x);
        samples[i].re = x;
        samples[i].im = x;
    }
}

void AmModem::modulateInPlace(TYPECPX* samples, uint32_t n) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_mod || !samples) return;
    for (uint32_t i = 0; i < n; i++) {
        liquid_float_complex s;
        ampmodem_modulate(m_mod, samples[i].re, &s);
        samples[i].re = s.real();
        samples[i].im = s.imag();
    }
}
