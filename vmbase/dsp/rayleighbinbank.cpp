/*
 * Splits the incoming sample stream into blocks of `bins` samples through a reframer, takes the
 * forward FFT of each block and gives every bin to its detector. The constructor builds the
 * detectors, reframer, FFT buffer and plan in that order and stops at the first failure, which
 * leaves the plan null and isReady false. pushBlock and processOne both check isReady before
 * touching the reframer. Detectors live in unique_ptr slots that setDetector replaces.
 */
#include "dsp/rayleighbinbank.h"

#include <cstring>

#include "base/fftwmt.h"
#include "dsp/rayleighlp.h"

RayleighBinBank::RayleighBinBank(int bins, int windowLength, bool noDetectors)
    : m_bins(bins), m_window(windowLength) {
    // The product is taken in 64 bits, so a large bins times windowLength cannot overflow before
    // the size check.
    if (bins < 2 || bins > kMaxBins || windowLength < 1 ||
        static_cast<uint64_t>(bins) * static_cast<uint64_t>(windowLength) > kMaxBlockSamples) {
        // With m_bins at 0, detector() and setDetector refuse every index.
        m_bins = 0;
        return;
    }
    m_detectors.resize(m_bins);
    if (!noDetectors)
        for (int k = 0; k < m_bins; ++k) m_detectors[k].reset(new RayleighLP(windowLength));
    m_reframer.reset(new BlockReframer(static_cast<uint32_t>(bins) * static_cast<uint32_t>(windowLength)));
    // A window of 1 leaves no room for a block below the capacity: the bank is not ready.
    if (!m_reframer->configure(static_cast<uint32_t>(bins), 0, 2u * static_cast<uint32_t>(windowLength))) return;
    m_fft = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * m_bins));
    // The sign -1 is FFTW's forward transform, done in place on m_fft.
    if (m_fft) m_plan = FFTWMT::instance().PlanCreate(m_bins, m_fft, m_fft, -1);
}

RayleighBinBank::~RayleighBinBank() {
    if (m_plan) FFTWMT::instance().PlanFree(m_plan);
    if (m_fft) fftwf_free(m_fft);
}

void RayleighBinBank::setParameter(double value) {
    for (auto& d : m_detectors)
        if (d) d->setParameter(value);
}

double RayleighBinBank::getParameter() {
    return !m_detectors.empty() && m_detectors[0] ? m_detectors[0]->getParameter() : 0.0;
}

void RayleighBinBank::setDetector(int k, LPBin* detector) {
    // Ownership is taken before the range check, so a detector given for a bin out of range is
    // deleted rather than left behind.
    std::unique_ptr<LPBin> owned(detector);
    if (k < 0 || k >= m_bins) return;
    m_detectors[k] = std::move(owned);
}

void RayleighBinBank::pushBlock(CpxBlock* block) {
    if (!block) return;
    // Owning the block first means a bank that is not ready still frees it.
    CpxBlockPtr owned(block);
    if (!isReady()) return;
    m_reframer->push(block);
    owned.reset();
    while (m_reframer->hasOutput()) processOne();
}

int RayleighBinBank::processOne() {
    if (!isReady() || !m_reframer->hasOutput()) return 0;
    // Only this thread pops, so the block that hasOutput saw is there.
    CpxBlockPtr block(m_reframer->popOutputFor(0));
    if (!block) return 0;
    // A short block is zero-padded. For example, with 8 bins a block of 5 samples fills
    // m_fft[0..4] and zeros m_fft[5..7].
    const uint32_t have = block->length < static_cast<uint32_t>(m_bins) ? block->length : m_bins;
    memcpy(m_fft, block->cpx(), sizeof(TYPECPX) * have);
    if (have < static_cast<uint32_t>(m_bins)) memset(m_fft + have, 0, sizeof(TYPECPX) * (m_bins - have));
    fftwf_execute(m_plan);
    int sum = 0;
    for (int k = 0; k < m_bins; ++k) {
        LPBin* d = m_detectors[k].get();
        // With 8 bins, detector 0 reads bin 4 and detector 4 reads bin 0.
        if (d) sum += d->process(m_fft[(k + m_bins / 2) % m_bins]);
    }
    return sum;
}
