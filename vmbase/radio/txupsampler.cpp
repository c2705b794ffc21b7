/*
 * Turns float IQ blocks into 16-bit transmit blocks of a fixed length at the transmit rate. Each
 * block is meant to pass accept first, since process divides by its sample rate; process resamples
 * it with liquid's multi-stage resampler, mixes it to the block's centre offset when that is above
 * 1 Hz, scales each sample into an int16 pair and hands every full block to emit. m_tx is the
 * partly filled block carried from one process call to the next; finish emits it padded, then a
 * zero-length block. m_in and m_produced give the ratio logged at the end.
 */
#include "radio/txupsampler.h"

#include <algorithm>
#include <cmath>
#include <complex>
// After <complex>: the library then works on std::complex<float>.
#include <liquid/liquid.h>
#include <cstdio>

#include "base/diag.h"
#include "sampledata/sampleconvert.h"

namespace {

const char* const kUpFn = "void data_upsample_thread(soapytx_thread_config*)";

// A resampler call may give a few samples more than the ratio says.
constexpr uint32_t kOutputSlack = 1024;

// A transmit component: x * scale truncated toward zero, held within the
// 16-bit range; NaN gives 0.
int16_t tx_component(float x, float scale) { return static_cast<int16_t>(saturate_scaled(x, scale, -32768, 32767)); }

}  // namespace

TxUpsampler::TxUpsampler(uint32_t blockLength, int64_t txRate, float fullScale)
    : m_blockLength(blockLength), m_txRate(txRate), m_scale(fullScale * 0.9f) {
    m_out = static_cast<std::complex<float>*>(alloc_sample_buffer(sizeof(TYPECPX) * (blockLength + kOutputSlack)));
    diag_out("%s() Starting\n", kUpFn);
    m_tx = new_cs16_block(blockLength);
}

TxUpsampler::~TxUpsampler() {
    free_cs16_block(m_tx);
    if (m_resampler) msresamp_crcf_destroy(m_resampler);
    free_sample_buffer(m_out);
}

bool TxUpsampler::accept(const CpxBlock* b) const {
    const float W = static_cast<float>(b->centerFrequency);
    // The offset must lie strictly inside half the transmit rate: at 2000000 Hz, within ±1000000
    // Hz.
    if (std::fabs(W) >= static_cast<float>(m_txRate / 2)) {
        printf("%s() error with IQ Data :\n", kUpFn);
        diag_out("\t Carrier offset of %.3f outside BW\n", W / 1000000.0);
        return false;
    }
    if (b->sampleRate == 0 || b->sampleRate > static_cast<uint64_t>(m_txRate)) {
        // The resampler only raises the rate, by a whole factor.
        printf("%s() error with IQ Data :\n", kUpFn);
        diag_out("\t Sample rate of %.1f Hz above the TX rate\n", static_cast<double>(b->sampleRate));
        return false;
    }
    return true;
}

bool TxUpsampler::process(const CpxBlock* b, const Emit& emit) {
    if (!isReady()) return false;
    const uint32_t n = m_blockLength;
    const float W = static_cast<float>(b->centerFrequency);
    // A non-zero offset is mixed: 250000 Hz at a 2000000 Hz transmit rate advances the oscillator
    // by pi/4 per sample.
    const bool mixing = std::fabs(W) > 1.0f;
    if (mixing) {
        const double theta = 2.0 * M_PI * W / static_cast<double>(m_txRate);
        m_osc.setIncrement({static_cast<float>(cos(theta)), static_cast<float>(sin(theta))});
    }
    m_in += b->length;
    diag_out("%s() convert In %.1f Hz to Out %.1f Hz\n", kUpFn, static_cast<double>(b->sampleRate),
             static_cast<double>(m_txRate));
    // Integer quotient: 2000000 / 300000 gives a ratio of 6.
    const float ratio = static_cast<float>(static_cast<uint64_t>(m_txRate) / b->sampleRate);
    // Input samples per resampler call, so each call yields about half an output block: n 65536,
    // 250000 Hz in and 2000000 Hz out give 2 * (32768 * 250000 / 2000000) = 8192 samples, about
    // 65536 out at ratio 8. A piece of 0 processes nothing.
    const uint64_t piece = 2 * ((static_cast<uint64_t>(n / 2) * b->sampleRate) / static_cast<uint64_t>(m_txRate));
    const std::complex<float>* samples = reinterpret_cast<const std::complex<float>*>(b->cpx());
    for (uint64_t pos = 0; pos < b->length && piece > 0;) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(piece, b->length - pos));
        // The resampler, and the filter state it carries between blocks, is only replaced when the
        // ratio changes by more than 1e-5.
        if (!m_resampler || std::fabs(ratio - m_currentRatio) > 0.00001f) {
            if (m_resampler) msresamp_crcf_destroy(m_resampler);
            m_resampler = msresamp_crcf_create(ratio, 60.0f);
            m_currentRatio = ratio;
        }
        unsigned int made = 0;
        msresamp_crcf_execute(m_resampler, const_cast<std::complex<float>*>(samples + pos), count, m_out, &made);
        // Never more samples than the output buffer holds.
        made = std::min<unsigned int>(made, n + kOutputSlack);
        if (mixing) m_osc.mix(reinterpret_cast<TYPECPX*>(m_out), made);
        for (unsigned int i = 0; i < made; i++) {
            const std::complex<float> s = m_out[i];
            m_tx->samples[2 * m_tx->length] = tx_component(s.real(), m_scale);
            m_tx->samples[2 * m_tx->length + 1] = tx_component(s.imag(), m_scale);
            if (++m_tx->length == n) {
                m_tx->timestamp = b->timestamp;
                m_produced += n;
                // m_tx is cleared before emit, which takes the full block; a new one is made only
                // after emit succeeds.
                CS16Block* full = m_tx;
                m_tx = nullptr;
                if (!emit(full)) return false;
                m_tx = new_cs16_block(n);
                if (!m_tx) return false;
            }
        }
        pos += count;
    }
    return true;
}

void TxUpsampler::finish(const Emit& emit) {
    if (m_tx && m_tx->length > 0) {
        // The counter gets the samples actually produced, while the block is emitted at full
        // length.
        m_produced += m_tx->length;
        m_tx->length = m_blockLength;  // the rest of the buffer is zero pairs already
        CS16Block* last = m_tx;
        m_tx = nullptr;
        emit(last);
    } else {
        free_cs16_block(m_tx);
        m_tx = nullptr;
    }
    // The zero-length block is emitted after the last data block.
    CS16Block* end = new_cs16_block(0);
    if (end) emit(end);
    diag_out("%s() ratio : %.6f in:%ld out:%ld\n", kUpFn, m_in > 0 ? static_cast<double>(m_produced) / m_in : 0.0,
             m_in, m_produced);
    diag_out("%s() ending\n", kUpFn);
}
