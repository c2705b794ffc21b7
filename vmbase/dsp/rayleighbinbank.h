// A bank of bin detectors over the FFT of reframed sample blocks: blocks go
// through a BlockReframer (blocks of N samples at a step of N), each block's
// N-point forward FFT feeds detector k with bin (k + N/2) mod N, so detector
// 0 sees the most negative frequency and detector N/2 zero frequency.
#pragma once
#include <fftw3.h>

#include <memory>
#include <vector>

#include "dsp/blockreframer.h"
#include "dsp/lpbin.h"

class RayleighBinBank {
public:
    static constexpr int kMaxBins = 1 << 20;

    // bins from 2 to kMaxBins and windowLength from 1 with bins * windowLength
    // within a block's size; other values give a bank that is not ready
    // (pushBlock then only frees the blocks). With noDetectors the bank has
    // no detector: every bin's value is dropped until setDetector puts one.
    RayleighBinBank(int bins, int windowLength, bool noDetectors = false);
    ~RayleighBinBank();
    RayleighBinBank(const RayleighBinBank&) = delete;
    RayleighBinBank& operator=(const RayleighBinBank&) = delete;

    bool isReady() const { return m_plan != nullptr; }
    void setParameter(double value);
    // The first detector's parameter (0 without one).
    double getParameter();
    // Takes the block over, feeds it through the reframer and processes
    // every block then available.
    void pushBlock(CpxBlock* block);
    // Processes the next reframed block; the sum of the detectors' answers
    // (0 when no block is queued).
    int processOne();

    // Puts a detector on bin k (the bank owns it; an old one is deleted).
    void setDetector(int k, LPBin* detector);
    LPBin* detector(int k) const { return k >= 0 && k < m_bins ? m_detectors[k].get() : nullptr; }
    int bins() const { return m_bins; }
    int windowLength() const { return m_window; }
    BlockReframer* reframer() const { return m_reframer.get(); }

private:
    int m_bins;
    int m_window;
    std::vector<std::unique_ptr<LPBin>> m_detectors;
    std::unique_ptr<BlockReframer> m_reframer;
    fftwf_plan m_plan = nullptr;
    TYPECPX* m_fft = nullptr;
};
