/*
 * Builds one channel's filter in the constructor: Kaiser low-pass taps, transformed once with a
 * temporary forward plan and scaled by 1/F into m_base. setCenterOfWindow rotates that spectrum by
 * whole bins into m_shifted and sets a per-sample phase step that removes the offset. step2
 * multiplies a block spectrum by m_shifted and inverts it into m_workIn. It then samples the valid
 * region on a decimation grid carried across blocks by m_decCounter and appends to m_out, and
 * popBlock hands out and removes the front of m_out.
 */
#include "dsp/overlapsavechannel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/diag.h"
#include "base/fftwmt.h"
#include "dsp/kaiser.h"

namespace {

// Buffers come from fftwf_malloc, which gives the alignment FFTW prefers; they are released with
// fftwf_free in the destructor.
TYPECPX* fft_buffer(uint32_t n) { return static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * n)); }

}  // namespace

OverlapSaveChannel::OverlapSaveChannel(int oversample, int64_t outCapacity, uint32_t fftSize, float inRate,
                                       float bandwidth)
    : m_fftSize(fftSize), m_inRate(inRate), m_outCapacity(outCapacity) {
    // Without a positive bandwidth the search for the decimation never ends,
    // and without room beyond the overlap a block has no valid sample.
    if (!(bandwidth > 0.0f) || !(inRate > 0.0f) || std::isinf(inRate) || inRate / bandwidth > 1.0e9f) return;
    // At least one sample past the 2H overlap must remain; with H = 2048 the smallest accepted
    // size is 4097.
    if (fftSize <= static_cast<uint32_t>(2 * kOverlapHalfLength) || fftSize > (1u << 30)) return;
    if (outCapacity <= 0) return;

    // The smallest d >= 2 with R/d <= B in single precision: start near R/B
    // and settle on the float comparison.
    int d = std::max(2, static_cast<int>(std::ceil(inRate / bandwidth)));
    while (d > 2 && inRate / static_cast<float>(d - 1) <= bandwidth) d--;
    while (inRate / static_cast<float>(d) > bandwidth) d++;
    // e.g. R = 48000, B = 12500: ceil gives 4, 48000/3 = 16000 > B stops the descent and 12000 <=
    // B holds, so d = 4 and the channel rate is 12000.
    m_decimation = d;
    m_channelRate = d == 2 ? inRate * 0.5f : inRate / static_cast<float>(d);
    // Oversampling is kept only when it divides d, so the output step d / oversample is whole;
    // e.g. d = 4 with 2 keeps every second sample, while 3 falls back to 1.
    m_oversampling = (oversample > 0 && d % oversample == 0) ? oversample : 1;

    int count = 0;
    // Low-pass prototype cut at inRate / (2d), half the decimated rate; a tap count other than 2H
    // + 1 leaves the channel not valid.
    m_taps = kaiser_bandpass_taps(kOverlapHalfLength, &count, inRate, 0.0, inRate / (2.0 * d), 55.0);
    if (!m_taps || count != m_tapsCount) return;

    m_workIn = fft_buffer(fftSize);
    m_shifted = fft_buffer(fftSize);
    m_base = fft_buffer(fftSize);
    m_workOut = fft_buffer(fftSize);
    m_out = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * static_cast<size_t>(outCapacity)));
    if (!m_workIn || !m_shifted || !m_base || !m_workOut || !m_out) return;

    // Zero-padding the taps to F makes the circular product in step2 equal a linear convolution
    // for every sample past the first 2H.
    for (uint32_t i = 0; i < fftSize; i++) {
        m_workIn[i].re = i < static_cast<uint32_t>(count) ? static_cast<float>(m_taps[i]) : 0.0f;
        m_workIn[i].im = 0.0f;
    }
    fftwf_plan forward = FFTWMT::instance().PlanCreate(static_cast<int>(fftSize), m_workIn, m_workOut, -1);
    if (!forward) return;
    fftwf_execute(forward);
    FFTWMT::instance().PlanFree(forward);
    // Scaling by 1/F here folds the unnormalised inverse FFT's gain into the filter, so step2
    // needs no division.
    const double scale = 1.0 / static_cast<double>(fftSize);
    for (uint32_t i = 0; i < fftSize; i++) {
        m_base[i].re = static_cast<float>(m_workOut[i].re * scale);
        m_base[i].im = static_cast<float>(m_workOut[i].im * scale);
    }
    // The channel starts centred at 0 Hz, with no rotation.
    memcpy(m_shifted, m_base, sizeof(TYPECPX) * fftSize);

    // The inverse plan is bound to m_workOut -> m_workIn, so step2 must fill m_workOut and read
    // m_workIn.
    m_inverse = FFTWMT::instance().PlanCreate(static_cast<int>(fftSize), m_workOut, m_workIn, +1);
    m_valid = m_inverse != nullptr;
}

OverlapSaveChannel::~OverlapSaveChannel() {
    if (m_inverse) FFTWMT::instance().PlanFree(m_inverse);
    fftwf_free(m_workIn);
    fftwf_free(m_shifted);
    fftwf_free(m_base);
    fftwf_free(m_workOut);
    free_sample_buffer(m_out);
    free(m_taps);
}

void OverlapSaveChannel::setCenterOfWindow(float f) {
    if (!m_valid) return;
    const float R = m_inRate;
    // A channel that would reach past an input edge is moved until its edge touches it; e.g. R =
    // 48000 with a 12000 channel rate clamps f = 20000 to 18000.
    if (m_channelRate / 2.0f + std::fabs(f) > R / 2.0f) {
        const float edge = (R - m_channelRate) / 2.0f;
        f = f < 0.0f ? -edge : edge;
        diag_out("OLASGPUChannel::setCenterOfWindow() warning, freq outside window, fixed at = %f\n", f);
    }
    const float w = static_cast<float>(R / m_fftSize);
    // An offset below one bin width uses the unshifted prototype and no mixing.
    if (std::fabs(f) < w) {
        memcpy(m_shifted, m_base, sizeof(TYPECPX) * m_fftSize);
        m_offset = 0.0f;
        m_phase = 0.0;
        m_phaseStep = 0.0;
        return;
    }
    m_phase = 0.0;
    m_offset = f;
    // This is the rotation per input sample that brings offset f back to 0 Hz.
    m_phaseStep = std::fmod(-2.0 * M_PI * f / R, 2.0 * M_PI);
    const int64_t F = m_fftSize;
    // floor rounds toward minus infinity and the double modulo maps into 0 .. F-1; e.g. F = 8192,
    // R = 48000 (w = 5.859375), f = -100 gives r = -18 and shift = 8174.
    const int64_t r = static_cast<int64_t>(std::floor(f / w));
    const int64_t shift = ((r % F) + F) % F;
    // shifted[k] = base[(k - r) mod F]: the prototype moved up by r bins.
    memcpy(m_shifted + shift, m_base, sizeof(TYPECPX) * static_cast<size_t>(F - shift));
    memcpy(m_shifted, m_base + (F - shift), sizeof(TYPECPX) * static_cast<size_t>(shift));
}

int64_t OverlapSaveChannel::outputsOfNextBlock() const {
    const int64_t F = m_fftSize;
    const int64_t L = F - m_skip;
    const int64_t step = m_decimation / m_oversampling;
    const int64_t start = m_skip + (m_decCounter % L);
    // start is the first grid index in this block, and the ceiling division counts grid points up
    // to F-1; e.g. F = 8192, skip 4096, step 4, counter 0 gives (4096 + 3) / 4 = 1024.
    return start < F ? (F - start + step - 1) / step : 0;
}

void OverlapSaveChannel::step2(const TYPECPX* S) {
    if (!m_valid || !S) return;
    // The block is taken only when all the outputs it yields fit; otherwise
    // the channel's stream gets a gap.
    const int64_t produced = outputsOfNextBlock();
    if (m_outCount + produced > m_outCapacity) return;

    const uint32_t F = m_fftSize;
    // The complex product of the block spectrum and the shifted prototype goes into the inverse
    // plan's input.
    for (uint32_t k = 0; k < F; k++) {
        const float ar = S[k].re, ai = S[k].im;
        const float br = m_shifted[k].re, bi = m_shifted[k].im;
        m_workOut[k].re = ar * br - ai * bi;
        m_workOut[k].im = ar * bi + ai * br;
    }
    fftwf_execute(m_inverse);

    const int64_t L = static_cast<int64_t>(F) - m_skip;
    const int64_t step = m_decimation / m_oversampling;
    // The first 2H inverse samples are wrapped by the circular convolution and skipped. Taking
    // m_decCounter mod L resumes the grid where the previous block left it; e.g. L = 4096, step 3:
    // the last output at offset 4095 puts the next at offset 2.
    for (int64_t k = m_skip + (m_decCounter % L); k < static_cast<int64_t>(F); k += step) {
        // The mixing phase grows by m_phaseStep per input sample from the value m_phase held at
        // the end of the last block.
        const double theta = static_cast<double>(k) * m_phaseStep + m_phase;
        const double c = std::cos(theta), s = std::sin(theta);
        const double xr = m_workIn[k].re, xi = m_workIn[k].im;
        m_out[m_outCount].re = static_cast<float>(xr * c - xi * s);
        m_out[m_outCount].im = static_cast<float>(xr * s + xi * c);
        m_outCount++;
        m_decCounter += step;
    }
    // The phase moves on by L input samples, the block advance, and whole turns are dropped to
    // keep it small.
    double thetaL = static_cast<double>(L) * m_phaseStep + m_phase;
    const float turns = std::floor(static_cast<float>(std::fabs(thetaL) / (2.0 * M_PI)));
    if (turns != 0.0f) thetaL -= (thetaL < 0 ? -1.0 : 1.0) * 2.0 * M_PI * turns;
    m_phase = thetaL;
}

bool OverlapSaveChannel::hasOutput(int n) {
    if (m_outCount == 0) return false;
    return n <= 0 || m_outCount >= n;
}

CpxBlock* OverlapSaveChannel::popBlock(int n, int minimum) {
    if (m_outCount == 0 || m_outCount < minimum) return nullptr;
    // e.g. with 100 waiting: n = 30 gives 30, while n = 0 or n = 500 gives all 100.
    const int64_t m = (n > 0 && n <= m_outCount) ? n : m_outCount;
    if (m > UINT32_MAX) return nullptr;
    CpxBlock* b = new_cpx_block(static_cast<uint32_t>(m));
    if (!b) return nullptr;
    memcpy(b->samples, m_out, sizeof(TYPECPX) * static_cast<size_t>(m));
    b->length = static_cast<uint32_t>(m);
    // The rate and offset are truncated to integers; the timestamp is left 0.
    b->sampleRate = static_cast<uint64_t>(m_channelRate);
    b->centerFrequency = static_cast<int64_t>(m_offset);
    b->timestamp = 0;
    // The remaining outputs shift to the front, so m_out always starts with the oldest waiting
    // sample.
    memmove(m_out, m_out + m, sizeof(TYPECPX) * static_cast<size_t>(m_outCount - m));
    m_outCount -= m;
    m_popped += m;
    return b;
}

void OverlapSaveChannel::reset() {
    m_outCount = 0;
    m_readPosition = 0;
    m_decCounter = 0;
    m_phase = 0.0;
    m_phaseStep = 0.0;
    m_level = 0.0f;
}

bool OverlapSaveChannel::addReadPosition(int64_t n) {
    const int64_t v = m_readPosition + n;
    // A total of 0, or one at or beyond the capacity, is refused and leaves the value unchanged.
    if (v == 0 || v >= m_outCapacity) return false;
    m_readPosition = v;
    return true;
}

bool OverlapSaveChannel::addOutputCount(int64_t n) {
    const int64_t v = m_outCount + n;
    // Same bound as addReadPosition.
    if (v == 0 || v >= m_outCapacity) return false;
    m_outCount = v;
    return true;
}

// Adds a rotation of hz at the input rate to the mixing step; e.g. at 48000 Hz, 12 Hz adds 2π/4000
// rad per sample.
void OverlapSaveChannel::addPhaseStep(double hz) { m_phaseStep += 2.0 * M_PI * hz / m_inRate; }
