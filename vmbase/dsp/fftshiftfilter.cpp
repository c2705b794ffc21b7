/*
 * Streams complex samples through an overlap-save FFT convolution, optionally mixing them with an
 * oscillator first. setup allocates the FFT scratch, the tap spectrum and two linear sample
 * buffers; loadTaps turns the taps into that spectrum and fixes how many outputs each block
 * yields. Every push lands behind the waiting input, and append then runs processBlock while a
 * whole FFT of input waits and the output buffer has room for a block. Callers drain the results
 * with popSamples, and setBandwidth redesigns the taps and throws away whatever was waiting.
 */
#include "dsp/fftshiftfilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/fftwmt.h"
#include "dsp/kaiser.h"
#include "sampledata/sampleconvert.h"

FFTShiftFilter::~FFTShiftFilter() { release(); }

bool FFTShiftFilter::setup(int maxIn, int maxOut, int fftSize) {
    release();
    if (fftSize < 2 || maxIn < 0 || maxOut < 0) return false;
    m_fftSize = fftSize;
    // Room for one whole FFT block plus twice the largest push or pop: fftSize 1024, maxIn 512 and
    // maxOut 256 give max(2048, 1536) = 2048 samples in each buffer.
    m_capacity = std::max(fftSize + 2 * maxIn, fftSize + 2 * maxOut);
    m_work = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * fftSize));
    m_spectrum = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * fftSize));
    m_inBuf = static_cast<TYPECPX*>(malloc(sizeof(TYPECPX) * m_capacity));
    m_outBuf = static_cast<TYPECPX*>(malloc(sizeof(TYPECPX) * m_capacity));
    if (m_work && m_spectrum) {
        // Both plans work in place on m_work, so each transform must be staged there before it
        // runs.
        m_forward = FFTWMT::instance().PlanCreate(fftSize, m_work, m_work, -1);
        m_inverse = FFTWMT::instance().PlanCreate(fftSize, m_work, m_work, +1);
    }
    // Any failed allocation or plan undoes the whole setup, so the object ends up either fully
    // prepared or empty.
    if (!m_work || !m_spectrum || !m_inBuf || !m_outBuf || !m_forward || !m_inverse) {
        release();
        return false;
    }
    m_inCount = m_outCount = 0;
    m_inStart = m_outStart = 0;
    resetShift();
    return true;
}

float* FFTShiftFilter::lowPassTaps(double relBandwidth, int* ntaps) const {
    // The design gets m_fftSize / 8 as its half-length and the one-sided edge relBandwidth / 2.
    // Scaling by 1 / fftSize cancels the gain of the unnormalised inverse FFT.
    float* taps = kaiser_bandpass_tapsf(m_fftSize / 8, ntaps, 1.0f, 0.0f, static_cast<float>(relBandwidth / 2.0), 55.0f);
    if (!taps) return nullptr;
    const float k = 1.0f / static_cast<float>(m_fftSize);
    for (int i = 0; i < *ntaps; i++) taps[i] *= k;
    return taps;
}

void FFTShiftFilter::loadTaps(const float* taps, int ntaps) {
    // Taps beyond the FFT size are dropped. With fftSize 1024 and 257 taps, the first 256 circular
    // outputs of each block are wrapped and get skipped (m_outputStart 256), and 768 good outputs
    // remain (m_outputsPerBlock).
    ntaps = std::min(ntaps, m_fftSize);
    for (int i = 0; i < m_fftSize; i++) {
        m_work[i].re = i < ntaps ? taps[i] : 0.0f;
        m_work[i].im = 0.0f;
    }
    fftwf_execute(m_forward);
    memcpy(m_spectrum, m_work, sizeof(TYPECPX) * m_fftSize);
    m_taps = ntaps;
    m_outputStart = ntaps - 1;
    m_outputsPerBlock = m_fftSize - ntaps + 1;
}

void FFTShiftFilter::initLowPass(int maxIn, int maxOut, int fftSize, float relBandwidth) {
    // A refused setup has already released everything, so the object stays empty.
    if (!setup(maxIn, maxOut, fftSize)) return;
    int n = 0;
    float* taps = lowPassTaps(relBandwidth, &n);
    if (!taps) {
        release();
        return;
    }
    loadTaps(taps, n);
    free(taps);
    m_relBandwidth = relBandwidth;
}

void FFTShiftFilter::initWithTaps(const float* taps, int ntaps, int maxIn, int maxOut, int fftSize) {
    if (!taps || ntaps < 1 || !setup(maxIn, maxOut, fftSize)) return;
    loadTaps(taps, ntaps);
    m_relBandwidth = -1.0;
}

void FFTShiftFilter::release() {
    if (m_forward) FFTWMT::instance().PlanFree(m_forward);
    if (m_inverse) FFTWMT::instance().PlanFree(m_inverse);
    m_forward = m_inverse = nullptr;
    if (m_work) fftwf_free(m_work);
    if (m_spectrum) fftwf_free(m_spectrum);
    m_work = m_spectrum = nullptr;
    free(m_inBuf);
    free(m_outBuf);
    m_inBuf = m_outBuf = nullptr;
    m_inCount = m_outCount = 0;
    m_inStart = m_outStart = 0;
    m_capacity = 0;
}

void FFTShiftFilter::setShift(double freqHz, double sampleRate) {
    // Shifts under 1 Hz, or within 1 Hz of the current one, are ignored. The angle is negative, so
    // a tone at +freqHz lands on 0 Hz. The oscillator restarts on every accepted change.
    if (std::fabs(freqHz) < 1.0 || std::fabs(freqHz - m_shift) < 1.0) return;
    m_shift = freqHz;
    const float angle = static_cast<float>((freqHz * (-2.0 * M_PI)) / sampleRate);
    m_osc.reset();
    m_osc.setIncrement({std::cos(angle), std::sin(angle)});
    m_shifting = true;
}

void FFTShiftFilter::resetShift() {
    m_shifting = false;
    m_osc.reset();
    m_shift = 0.0;
}

void FFTShiftFilter::setBandwidth(double relBandwidth) {
    if (!m_work) return;
    if (std::fabs(relBandwidth - m_relBandwidth) < static_cast<double>(0.001f)) return;
    int n = 0;
    float* taps = lowPassTaps(relBandwidth, &n);
    if (!taps) return;
    loadTaps(taps, n);
    free(taps);
    m_relBandwidth = relBandwidth;
    // Waiting input and unread output were filtered with the old spectrum, so both are dropped.
    m_inCount = m_outCount = 0;
    m_inStart = m_outStart = 0;
}

void FFTShiftFilter::mix(TYPECPX* x, uint32_t n) {
    // Each push starts from the renormalised oscillator, so the phase runs on
    // from push to push.
    m_osc.restartFromState();
    m_osc.mix(x, n);
}

TYPECPX* FFTShiftFilter::inputEnd(uint32_t n) {
    // The waiting samples move to the front only when the chunk would not fit
    // behind them: at most once per push, never once per block.
    if (m_inStart + m_inCount + static_cast<int64_t>(n) > m_capacity) {
        // Example: with capacity 2048, start 1500, 300 waiting and a 400-sample chunk, 2200 >
        // 2048, so the 300 samples move to index 0 and the chunk goes at 300.
        memmove(m_inBuf, m_inBuf + m_inStart, sizeof(TYPECPX) * m_inCount);
        m_inStart = 0;
    }
    return m_inBuf + m_inStart + m_inCount;
}

void FFTShiftFilter::append(uint32_t n) {
    m_inCount += static_cast<int>(n);
    // Processing is bounded by the output room: the callers pop after each push.
    while (m_inCount >= m_fftSize && m_outCount + m_outputsPerBlock <= m_capacity) processBlock();
}

int FFTShiftFilter::pushSamples(TYPECPX* in, uint32_t n) {
    // A chunk that does not fit returns -1 before anything changes. On success the caller's own
    // buffer has been mixed in place.
    if (!m_inBuf || static_cast<int64_t>(m_capacity) - m_inCount < static_cast<int64_t>(n)) return -1;
    if (n > 0) {
        if (m_shifting) mix(in, n);
        memcpy(inputEnd(n), in, sizeof(TYPECPX) * n);
    }
    append(n);
    return m_outCount;
}

int FFTShiftFilter::pushSamplesCopy(const TYPECPX* in, uint32_t n) {
    if (!m_inBuf || static_cast<int64_t>(m_capacity) - m_inCount < static_cast<int64_t>(n)) return -1;
    if (n > 0) {
        TYPECPX* dst = inputEnd(n);
        memcpy(dst, in, sizeof(TYPECPX) * n);
        if (m_shifting) mix(dst, n);
    }
    append(n);
    return m_outCount;
}

int FFTShiftFilter::pushZeros(uint32_t n) {
    if (!m_inBuf || static_cast<int64_t>(m_capacity) - m_inCount < static_cast<int64_t>(n)) return -1;
    if (n > 0) memset(static_cast<void*>(inputEnd(n)), 0, sizeof(TYPECPX) * n);
    append(n);
    return m_outCount;
}

int FFTShiftFilter::pushCS16(const int16_t* iq, int n, int fullScale) {
    if (!m_inBuf || n < 0 || m_capacity - m_inCount < n) return -1;
    // Each int16 value is divided by fullScale, so a value equal to fullScale becomes 1.0.
    const float s = static_cast<float>(1.0 / static_cast<double>(fullScale));
    TYPECPX* dst = inputEnd(static_cast<uint32_t>(n));
    cs16_to_cpx(iq, dst, static_cast<size_t>(n), s);
    if (m_shifting) mix(dst, static_cast<uint32_t>(n));
    append(static_cast<uint32_t>(n));
    return m_outCount;
}

int FFTShiftFilter::popSamples(TYPECPX* out, uint32_t n) {
    if (n == 0) n = static_cast<uint32_t>(m_outCount);
    if (static_cast<int64_t>(n) > m_outCount) return -1;
    if (n == 0) return 0;
    memcpy(out, m_outBuf + m_outStart, sizeof(TYPECPX) * n);
    m_outCount -= static_cast<int>(n);
    // Once the output is drained, the start returns to 0 and new blocks are written from the
    // front.
    m_outStart = m_outCount > 0 ? m_outStart + static_cast<int>(n) : 0;
    return static_cast<int>(n);
}

int FFTShiftFilter::samplesToNextBlock() const { return std::max(0, m_fftSize - m_inCount); }

void FFTShiftFilter::processBlock() {
    memcpy(m_work, m_inBuf + m_inStart, sizeof(TYPECPX) * m_fftSize);
    // taps - 1 samples stay as the overlap of the next block.
    m_inStart += m_outputsPerBlock;
    m_inCount -= m_outputsPerBlock;
    if (m_inCount == 0) m_inStart = 0;
    fftwf_execute(m_forward);
    // Multiplying bin by bin by the tap spectrum gives circular convolution after the inverse
    // transform.
    for (int i = 0; i < m_fftSize; i++) {
        const float re = m_work[i].re * m_spectrum[i].re - m_work[i].im * m_spectrum[i].im;
        const float im = m_work[i].re * m_spectrum[i].im + m_work[i].im * m_spectrum[i].re;
        m_work[i].re = re;
        m_work[i].im = im;
    }
    fftwf_execute(m_inverse);
    if (m_outStart + m_outCount + m_outputsPerBlock > m_capacity) {
        memmove(m_outBuf, m_outBuf + m_outStart, sizeof(TYPECPX) * m_outCount);
        m_outStart = 0;
    }
    // Only the outputs past the wrapped ones are kept.
    memcpy(m_outBuf + m_outStart + m_outCount, m_work + m_outputStart, sizeof(TYPECPX) * m_outputsPerBlock);
    m_outCount += m_outputsPerBlock;
}
