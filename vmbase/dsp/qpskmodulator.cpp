/*
 * Designs root-raised-cosine taps, builds a liquid-dsp complex FIR filter from them and drives
 * that filter with QPSK symbols. configure gets the taps from designRRC, which checks the settings
 * with validSettings first, and swaps the new filter in only when both the design and the filter
 * creation succeed. modulate reads m_filter and m_factor and writes n * m_factor samples, the
 * count outputLength gives, so out must hold that many. A failed configure leaves the previous
 * filter and settings in use.
 */
#include "dsp/qpskmodulator.h"

#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include <cmath>

bool QpskModulator::validSettings(int64_t factor, int64_t span, double rolloff) {
    return factor >= 1 && factor <= kMaxResampleFactor && span >= 1 && span <= kMaxSymbolSpan &&
           std::isfinite(rolloff) && rolloff >= 0.0 && rolloff <= 1.0;
}

std::vector<TYPECPX> QpskModulator::designRRC(int64_t factor, int64_t span, double rolloff) {
    std::vector<TYPECPX> taps;
    if (!validSettings(factor, span, rolloff)) return taps;
    const double F = static_cast<double>(factor);
    const size_t L = static_cast<size_t>(factor * span);
    // The roll-off passes through float precision before the 0.0001 is added. Beta is therefore
    // above 0 even for a roll-off of 0, so the divisions by 4 beta below are defined.
    const double beta = static_cast<double>(static_cast<float>(rolloff)) + 0.0001;
    std::vector<double> h(L);
    // The taps sit symmetrically around t = 0 in steps of 1/F. With factor 2 and span 3, L = 6 and
    // t runs -1.25, -0.75, ..., 1.25 with no tap at 0. With factor 1 and span 3, t runs -1, 0, 1,
    // so one tap lands exactly on 0.
    double t = -(static_cast<double>(L) - 1.0) / (2.0 * F);
    double sum = 0.0;
    for (size_t i = 0; i < L; i++) {
        const double c = std::cos((1.0 + beta) * M_PI * t);
        // At t = 0 the quotient sin((1 - beta) pi t) / (4 beta t) is replaced by its limit (1 -
        // beta) pi / (4 beta).
        const double s = t == 0.0 ? (1.0 - beta) * M_PI / (4.0 * beta)
                                  : std::sin((1.0 - beta) * M_PI * t) / (4.0 * beta * t);
        // d reaches zero at t = ±1/(4 beta).
        double d = 1.0 - (4.0 * beta * t) * (4.0 * beta * t);
        // A roll-off of a script's choice can still land a tap on the
        // singular point; move it by a hair, where the function is smooth.
        if (std::fabs(d) < 1e-9) d = d < 0 ? -1e-9 : 1e-9;
        h[i] = (2.0 * beta / M_PI) * (s + c) / d;
        sum += h[i];
        t += 1.0 / F;
    }
    // Dividing by the sum gives the filter a DC gain of 1. A sum that is not finite or is about
    // zero yields empty taps, and configure then refuses.
    if (!std::isfinite(sum) || std::fabs(sum) < 1e-12) return taps;
    taps.resize(L);
    for (size_t i = 0; i < L; i++) taps[i] = TYPECPX{static_cast<float>(h[i] / sum), 0.0f};
    return taps;
}

QpskModulator::~QpskModulator() {
    if (m_filter) firfilt_cccf_destroy(m_filter);
}

bool QpskModulator::configure(int64_t factor, int64_t span, double rolloff) {
    std::vector<TYPECPX> taps = designRRC(factor, span, rolloff);
    if (taps.empty()) return false;
    // TYPECPX is read as liquid's complex float, two floats each.
    auto* h = reinterpret_cast<liquid_float_complex*>(taps.data());
    firfilt_cccf filter = firfilt_cccf_create(h, static_cast<unsigned>(taps.size()));
    if (!filter) return false;
    // The old filter is destroyed only after the new one exists.
    if (m_filter) firfilt_cccf_destroy(m_filter);
    m_filter = filter;
    m_taps.swap(taps);
    m_factor = static_cast<int>(factor);
    m_span = static_cast<int>(span);
    m_rolloff = static_cast<float>(rolloff);
    return true;
}

void QpskModulator::modulate(const uint8_t* bytes, size_t n, TYPECPX* out) {
    if (!m_filter) return;
    // Bit 0 of the index sets the sign of Q and bit 1 the sign of I, and every symbol has
    // magnitude 1. The six upper bits of each byte are ignored.
    static const double kPhase[4] = {M_PI / 4, 7 * M_PI / 4, 3 * M_PI / 4, 5 * M_PI / 4};
    auto* y = reinterpret_cast<liquid_float_complex*>(out);
    for (size_t i = 0; i < n; i++) {
        const double phi = kPhase[bytes[i] & 3u];
        const liquid_float_complex x(static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi)));
        // The symbol is held, not zero-stuffed. For example, byte 0x06 gives index 2, phase 3pi/4
        // and (-0.707, 0.707); at factor 2 it is pushed twice, each push giving one output sample.
        for (int k = 0; k < m_factor; k++) {
            firfilt_cccf_push(m_filter, x);
            firfilt_cccf_execute(m_filter, y++);
        }
    }
}
