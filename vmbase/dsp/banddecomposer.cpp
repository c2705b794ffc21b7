/*
 * Configure checks the band count and per-band length, sets up the shift mixer when asked and
 * builds the bank; process then feeds the block to the bank one group of K samples at a time and
 * scatters the bank's K outputs, one sample to each band buffer.
 */
#include "dsp/banddecomposer.h"

#include <algorithm>

namespace {

// About how many input samples go through between two stop tests.
constexpr uint32_t kStopPollSamples = 4096;

}  // namespace

BandDecomposer::~BandDecomposer() = default;

int BandDecomposer::tapsPerBand(int bands) {
    if (bands < 1) return 0;
    // Example: K = 256 gives 2048 > 2047, so 8 taps; K = 100 steps t up from 10 until 22 * 100 =
    // 2200 reaches 2048.
    if (8 * static_cast<int64_t>(bands) > 2047) return 8;
    int t = 10;
    while (static_cast<int64_t>(t) * bands < 2048) t += 2;
    return t;
}

bool BandDecomposer::configure(int bands, uint32_t length, double sampleRate, bool shifting, float shiftHz) {
    // Cleared first so that any refusal below leaves no bank, and process then returns at once.
    m_bank.reset();
    m_bands = 0;
    m_perBand = 0;
    if (bands < 1) return false;
    const uint32_t perBand = length / static_cast<uint32_t>(bands);
    if (perBand < kMinSamplesPerBand) return false;
    m_mixer = ShiftMixer();
    m_shifting = shifting;
    if (shifting && !m_mixer.setFrequency(shiftHz, sampleRate)) return false;
    m_bank.reset(new PolyphaseFilterBank(bands, tapsPerBand(bands)));
    if (!m_bank->isReady()) {
        m_bank.reset();
        return false;
    }
    m_bands = bands;
    m_perBand = perBand;
    m_rate = sampleRate;
    return true;
}

double BandDecomposer::bandOffsetHz(int band) const {
    return m_bank ? m_bank->bandCentre(band) * m_rate : 0.0;
}

void BandDecomposer::process(const TYPECPX* in, TYPECPX* const* out, const StopPredicate& stop) {
    m_stopped = false;
    if (!m_bank || !in || !out) return;
    const int K = m_bands;
    const TYPECPX* bands = m_bank->output();
    // Groups between stop tests: K = 64 gives 64 groups (4096 samples); K above 4096 gives 1, a
    // test every group.
    const uint32_t pollGroups = std::max<uint32_t>(1, kStopPollSamples / static_cast<uint32_t>(K));
    for (uint32_t p = 0; p < m_perBand; p++) {
        if (stop && p % pollGroups == 0 && stop()) {
            m_stopped = true;
            return;
        }
        const TYPECPX* group = in + static_cast<size_t>(p) * K;
        // The group goes into the bank's histories once: mixed on its way
        // there when shifting.
        if (m_shifting) {
            m_mixer.mix(group, m_bank->nextInput(), static_cast<uint32_t>(K));
            m_bank->computeOutput();
        } else {
            m_bank->process(group);
        }
        for (int j = 0; j < K; j++) out[j][p] = bands[j];
    }
}
