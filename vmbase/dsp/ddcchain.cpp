#include "dsp/ddcchain.h"

#include <algorithm>
#include <cmath>

#include "base/diag.h"
#include "base/numbers.h"
#include "sampledata/cpxblock.h"

namespace {

TYPECPX* alloc_cpx(size_t n) { return static_cast<TYPECPX*>(alloc_sample_buffer(n * sizeof(TYPECPX))); }

}  // namespace

DdcChain::~DdcChain() { freeBuffers(); }

void DdcChain::freeBuffers() {
    free_sample_buffer(m_in);
    free_sample_buffer(m_dc);
    free_sample_buffer(m_filter);
    free_sample_buffer(m_resampled);
    m_in = m_dc = m_filter = m_resampled = nullptr;
    m_resampledCapacity = 0;
    m_output = nullptr;
}

bool DdcChain::configure(float inRate, float outRate, float oscillatorHz) {
    m_configured = false;
    m_held = 0;
    m_inRate = inRate;
    m_outRate = outRate;
    if (!(inRate > 1.0f) || !(outRate > 1.0f)) return false;
    const int dc = m_downConvert.SetDataRate(inRate, outRate);
    if (dc <= 0) return false;
    m_dcRate = static_cast<float>(dc);
    m_downConvert.SetFrequency(oscillatorHz);
    // Any chunk within the down-converter's limit is accepted; chunks stay
    // below kDefaultChunk so that the buffers stay small.
    const int max = m_downConvert.GetMaxInputLength();
    m_chunkLen = (max < 0 || max > kDefaultChunk) ? kDefaultChunk : max;
    // Each stage needs a run longer than its filter (51 taps at most):
    // 64 samples at the last stage, 64 * 2^stages at the input. Without a
    // stage there is no decimation phase to keep: every write goes through.
    const int stages = m_downConvert.GetStageCount();
    m_minRun = stages == 0 ? 1 : std::min(m_chunkLen, 64 << stages);
    m_filterAndResample = m_dcRate != m_outRate;
    if (m_filterAndResample) {
        // The band filter passes +-output rate / 2 of the down-converted
        // rate: an output rate above that rate has nothing to filter, and the
        // chain is refused rather than run with a filter without a design.
        if (m_outRate > m_dcRate) {
            diag_err("%s: output rate %.0f Hz above the input rate %.0f Hz: not configured\n", m_label.c_str(),
                     m_outRate, m_inRate);
            return false;
        }
        if (!m_resampler.Init(static_cast<uint32_t>(m_chunkLen) + CFastFIR::kBlock)) return false;
        m_fir.SetupParameters(-m_outRate * 0.5f, m_outRate * 0.5f, 0.0f, m_dcRate);
        if (!m_fir.HasDesign()) return false;
    }
    freeBuffers();
    m_in = alloc_cpx(m_chunkLen);
    m_dc = alloc_cpx(m_chunkLen);
    if (m_filterAndResample) {
        // The filter releases up to 2047 pending samples more than it is
        // given; the resampler makes at most one output more than its ratio.
        const size_t filtered = static_cast<size_t>(m_chunkLen) + CFastFIR::kBlock;
        m_filter = alloc_cpx(filtered);
        m_resampledCapacity = clampToInteger<uint32_t>(static_cast<float>(filtered) * m_outRate / m_dcRate) + 16;
        m_resampled = alloc_cpx(m_resampledCapacity);
    }
    if (!m_in || !m_dc || (m_filterAndResample && (!m_filter || !m_resampled))) {
        freeBuffers();
        return false;
    }
    m_agc.SetParameters(true, true, -100, 20, 2, 200, m_outRate);
    m_configured = true;
    return true;
}

float DdcChain::measureLevel(const TYPECPX* samples, int n) {
    if (n < 1) return -INFINITY;
    float s = 0.0f;
    for (int i = 0; i < n; i++) s += samples[i].re * samples[i].re + samples[i].im * samples[i].im;
    const double mean = s * (1.0 / n);
    return static_cast<float>(20.0 * std::log10(2.0 * std::sqrt(mean) * 1.4142135623730951));
}

int DdcChain::run() {
    if (!m_configured) return 0;
    const int c = m_held;
    m_held = 0;
    const int k = m_downConvert.ProcessData(c, m_in, m_dc);
    if (k <= 0) return 0;
    TYPECPX* y = m_dc;
    int n = k;
    if (m_filterAndResample) {
        const int f = m_fir.ProcessData(static_cast<uint32_t>(k), m_dc, m_filter);
        if (f <= 0) return 0;
        if (m_squelchOn && measureLevel(m_filter, f) < m_squelchLevel) return 0;
        const int r = m_resampler.Resample(static_cast<uint32_t>(f), m_dcRate / m_outRate, m_filter, m_resampled,
                                           m_resampledCapacity);
        y = m_resampled;
        n = r > 0 ? r : 0;
    } else if (m_squelchOn && measureLevel(m_dc, k) < m_squelchLevel) {
        return 0;
    }
    // The modem is shared with its script object (and maybe other chains):
    // its lock, taken inside the owner's.
    if (m_demodulator && n > 0) m_demodulator.use([&](AnalogDemodulator& d) { d.demodulateInPlace(y, n); });
    if (m_agcOn) m_agc.ProcessData(n, y, y);
    m_output = y;
    return n;
}
