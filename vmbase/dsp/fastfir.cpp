/*
 * Filters a complex stream with an FFT-based overlap-save FIR. The constructor allocates zeroed
 * buffers, builds a window, and plans a forward transform from m_fftIn to m_fftOut and an inverse
 * transform from m_fftOut to m_invOut. SetupParameters turns a cut-off pair plus an offset into a
 * windowed, frequency-shifted impulse response and keeps its spectrum in m_coef. ProcessData
 * appends inputs after a kBlock overlap, multiplies each full input spectrum by m_coef, and emits
 * kBlock outputs per transform.
 */
#include "dsp/fastfir.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/fftwmt.h"

namespace {

template <typename T>
T* alignedZeros(size_t count) {
    // The size is rounded up to whole 64-byte units and all of it is zeroed; for example, 10
    // floats (40 bytes) take 64.
    const size_t bytes = (count * sizeof(T) + 63) / 64 * 64;
    void* p = nullptr;
    if (posix_memalign(&p, 64, bytes) != 0) return nullptr;
    std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}

}  // namespace

CFastFIR::CFastFIR() {
    const size_t bytes = sizeof(TYPECPX) * kFFTSize;
    m_fftIn = static_cast<TYPECPX*>(fftwf_malloc(bytes));
    m_fftOut = static_cast<TYPECPX*>(fftwf_malloc(bytes));
    m_invOut = static_cast<TYPECPX*>(fftwf_malloc(bytes));
    m_window = alignedZeros<float>(kTaps);
    m_saved = alignedZeros<TYPECPX>(kFFTSize);
    m_coef = alignedZeros<TYPECPX>(kFFTSize);
    // If any allocation failed, every buffer is released and bad_alloc is thrown, so no half-built
    // object remains.
    if (!m_fftIn || !m_fftOut || !m_invOut || !m_window || !m_saved || !m_coef) {
        fftwf_free(m_fftIn);
        fftwf_free(m_fftOut);
        fftwf_free(m_invOut);
        free(m_window);
        free(m_saved);
        free(m_coef);
        throw std::bad_alloc();
    }
    // Zeroing the FFT input gives the first block an all-zero overlap.
    std::memset(m_fftIn, 0, bytes);
    std::memset(m_fftOut, 0, bytes);
    std::memset(m_invOut, 0, bytes);
    // Four-term Blackman-Nuttall window.
    for (int k = 0; k < kTaps; k++) {
        const float c1 = std::cos(static_cast<float>(k * 6.283185307179586 * 0.00048828125));
        const float c2 = std::cos(static_cast<float>(k * 12.566370614359172 * 0.00048828125));
        const float c3 = std::cos(static_cast<float>(k * 18.84955592153876 * 0.00048828125));
        m_window[k] = static_cast<float>(0.3635819 - 0.4891775 * static_cast<double>(c1) +
                                         0.1365995 * static_cast<double>(c2) -
                                         0.0106411 * static_cast<double>(c3));
    }
    m_forward = FFTWMT::instance().PlanCreate(kFFTSize, m_fftIn, m_fftOut, -1);
    m_inverse = FFTWMT::instance().PlanCreate(kFFTSize, m_fftOut, m_invOut, +1);
    // The first kBlock entries of m_fftIn hold the overlap, so new samples are placed after it.
    m_inputPos = kBlock;
}

CFastFIR::~CFastFIR() {
    free(m_window);
    free(m_saved);
    free(m_coef);
    fftwf_free(m_fftIn);
    fftwf_free(m_fftOut);
    fftwf_free(m_invOut);
    if (m_forward) FFTWMT::instance().PlanFree(m_forward);
    if (m_inverse) FFTWMT::instance().PlanFree(m_inverse);
}

void CFastFIR::SetupParameters(float lowCut, float highCut, float offset, float sampleRate) {
    // Unchanged parameters keep the present design, and a rejected set leaves the earlier m_coef
    // in use.
    if (lowCut == m_lowCut && highCut == m_highCut && offset == m_offset && sampleRate == m_sampleRate)
        return;
    m_lowCut = lowCut;
    m_highCut = highCut;
    m_offset = offset;
    m_sampleRate = sampleRate;
    const float lo = lowCut + offset;
    const float hi = highCut + offset;
    const double half = static_cast<double>(sampleRate) / 2.0;
    const bool finite = std::isfinite(lo) && std::isfinite(hi) && std::isfinite(sampleRate);
    if (!finite || lo >= hi || lo >= half || lo <= -half || hi >= half || hi <= -half) {
        printf("Filter Parameter error\n");
        printf("FLowCut=%f FHiCut=%f SampleRate=%f\n", static_cast<double>(lo), static_cast<double>(hi),
               static_cast<double>(sampleRate));
        fflush(stdout);
        return;
    }
    // b is half the passband width and omega its centre, both relative to the rate. For example,
    // lo -1000 and hi 3000 at 48000 give b = 4000/48000/2 ≈ 0.0417 and omega = 2π·1000/48000 ≈
    // 0.131 rad per sample, which centres the passband at 1000 Hz.
    const float b = (hi / sampleRate - lo / sampleRate) * 0.5f;
    const float omega = static_cast<float>(static_cast<double>(lo / sampleRate + hi / sampleRate) *
                                           6.283185307179586 * 0.5);
    // The impulse response is built in the inverse-output buffer (free
    // between blocks) and transformed from there, so that the inputs waiting
    // in the FFT input stay as they are.
    TYPECPX* h = m_invOut;
    // Dividing by the FFT size makes up for the inverse transform not being normalised.
    const float scale = static_cast<float>(kFFTSize);
    for (int k = 0; k < kTaps; k++) {
        const float m = static_cast<float>(k - (kTaps - 1) / 2);
        float a;
        // The centre tap is the limit of sin(2πmb)/(πm) as m goes to 0.
        if (k == (kTaps - 1) / 2) {
            a = 2.0f * b;
        } else {
            const float arg = 6.2831855f * m * b;
            a = static_cast<float>(static_cast<double>(m_window[k]) * std::sin(static_cast<double>(arg)) /
                                   (3.141592653589793 * static_cast<double>(m)));
        }
        // Multiplying the low-pass prototype by e^(jmω) moves its passband to the centre
        // frequency.
        const float s = std::sin(m * omega);
        const float c = std::cos(m * omega);
        h[k].re = c * a / scale;
        h[k].im = s * a / scale;
    }
    for (int k = kTaps; k < kFFTSize; k++) h[k] = {0.0f, 0.0f};
    // The forward plan runs on these arrays through the new-array call, so m_fftIn is not touched.
    fftwf_execute_dft(m_forward, reinterpret_cast<fftwf_complex*>(h), reinterpret_cast<fftwf_complex*>(m_coef));
    m_hasDesign = true;
}

int CFastFIR::ProcessData(uint32_t n, const TYPECPX* in, TYPECPX* out) {
    if (n == 0 || in == nullptr || out == nullptr) return 0;
    int written = 0;
    uint32_t done = 0;
    while (done < n) {
        const uint32_t room = static_cast<uint32_t>(kFFTSize - m_inputPos);
        const uint32_t take = n - done < room ? n - done : room;
        std::memcpy(m_fftIn + m_inputPos, in + done, sizeof(TYPECPX) * take);
        // A copy of the new inputs is kept in m_saved and becomes the next overlap at the head of
        // m_fftIn.
        std::memcpy(m_saved + (m_inputPos - kBlock), in + done, sizeof(TYPECPX) * take);
        m_inputPos += static_cast<int>(take);
        done += take;
        // A partial block waits in m_fftIn for the next call. Outputs therefore come only in whole
        // kBlock steps, and out needs room for each completed block.
        if (m_inputPos < kFFTSize) break;
        fftwf_execute(m_forward);
        for (int k = 0; k < kFFTSize; k++) {
            const TYPECPX x = m_fftOut[k];
            const TYPECPX c = m_coef[k];
            m_fftOut[k].re = x.re * c.re - x.im * c.im;
            m_fftOut[k].im = x.re * c.im + x.im * c.re;
        }
        fftwf_execute(m_inverse);
        // Only the part after kBlock is kept. The first kBlock inverse outputs belong to the
        // overlap and are discarded, as overlap-save requires.
        std::memcpy(out + written, m_invOut + kBlock, sizeof(TYPECPX) * kBlock);
        written += kBlock;
        // The saved inputs become the next overlap, and filling resumes right after them.
        std::memcpy(m_fftIn, m_saved, sizeof(TYPECPX) * kBlock);
        m_inputPos = kBlock;
    }
    return written;
}
