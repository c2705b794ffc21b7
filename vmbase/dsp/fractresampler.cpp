#include "dsp/fractresampler.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sampledata/cpxblock.h"

namespace {

const char* const kComplexSignature = "int CFractResampler::Resample(uint32_t, float, TYPECPX*, TYPECPX*)";
const char* const kRealSignature = "int CFractResampler::Resample(int, float, float*, float*)";
constexpr int kCentre = CFractResampler::kTableSize / 2;  // 57000

// The smallest step: below it the time could stop advancing (and a call
// would ask for millions of outputs per input).
constexpr float kMinRate = 1e-7f;

// A rate the loop can step by: a finite number of at least kMinRate.
bool usable_rate(float rate, const char* signature) {
    if (rate >= kMinRate && std::isfinite(rate)) return true;
    fprintf(stderr, "%s bad rate %f \n", signature, static_cast<double>(rate));
    fflush(stderr);
    return false;
}

// Index of the kernel entry for the tap at input j of an output at time t.
inline int tap_index(int j, double t) {
    return static_cast<int>((static_cast<double>(static_cast<float>(j)) - t) * CFractResampler::kPointsPerSample);
}

// Moves t past n by whole steps without computing the outputs in between.
inline double skip_outputs(double t, double rate, uint32_t n) {
    const double end = n;
    const double k = std::floor((end - t) / rate);
    if (k > 0) t += k * rate;
    while (t < end) t += rate;
    return t;
}

}  // namespace

CFractResampler::~CFractResampler() {
    free(m_table);
    free_sample_buffer(m_history);
    free_sample_buffer(m_realHistory);
}

bool CFractResampler::Init(uint32_t maxInput) {
    if (maxInput > kMaxInputLimit) maxInput = kMaxInputLimit;
    if (maxInput == 0) return false;
    if (maxInput == m_maxInput && m_history) return true;
    free_sample_buffer(m_history);
    free_sample_buffer(m_realHistory);
    m_history = nullptr;
    m_realHistory = nullptr;
    m_maxInput = 0;
    m_time = m_realTime = 0.0;
    if (!m_table) m_table = static_cast<float*>(aligned_alloc(64, ((sizeof(float) * kTableSize + 63) / 64) * 64));
    if (!m_table) return false;
    m_history = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * (size_t(maxInput) + kTaps)));
    m_realHistory = static_cast<float*>(alloc_sample_buffer(sizeof(float) * (size_t(maxInput) + kTaps)));
    if (!m_history || !m_realHistory) {
        free_sample_buffer(m_history);
        free_sample_buffer(m_realHistory);
        m_history = nullptr;
        m_realHistory = nullptr;
        return false;
    }
    m_maxInput = maxInput;
    computeTable();
    return true;
}

void CFractResampler::computeTable() {
    for (int k = 0; k < kTableSize; k++) {
        const double dk = k;
        const float c1 = static_cast<float>(6.283185307179586 * dk / 114000.0);
        const float c2 = static_cast<float>(12.566370614359172 * dk / 114000.0);
        const float c3 = static_cast<float>(18.84955592153876 * dk / 114000.0);
        const float w = 0.35875f - 0.48829f * std::cos(c1) + 0.14128f * std::cos(c2) - 0.01168f * std::cos(c3);
        if (k == kCentre) {
            m_table[k] = 1.0f;
        } else {
            const float a = static_cast<float>(static_cast<double>(k - kCentre) * 3.141592653589793 / 3000.0);
            m_table[k] = w * std::sin(a) / a;
        }
    }
}

int CFractResampler::Resample(uint32_t inLength, float rate, const TYPECPX* in, TYPECPX* out, uint32_t maxOut) {
    if (!out) {
        fprintf(stderr, "%s pOutBuf == nullptr \n", kComplexSignature);
        fflush(stderr);
        return 0;
    }
    if (!m_history || !usable_rate(rate, kComplexSignature)) return 0;
    uint32_t n = inLength;
    if (n > m_maxInput) {
        fprintf(stderr, "%s input too big InLength=%d > %d \n", kComplexSignature, static_cast<int>(n),
                static_cast<int>(m_maxInput));
        fflush(stderr);
        n = m_maxInput;
    }
    if (n > 0 && in) memcpy(m_history + kTaps, in, sizeof(TYPECPX) * n);
    const float* table = m_table;
    const TYPECPX* h = m_history;
    double t = m_time;
    const double step = rate;
    const double end = n;  // t >= 0, so its integer part is below n exactly when t is
    uint32_t count = 0;
    int idx[kTaps];
    while (t < end) {
        if (count == maxOut) {
            t = skip_outputs(t, step, n);
            break;
        }
        const int i = static_cast<int>(t);
        for (int k = 0; k < kTaps; k++) idx[k] = tap_index(i + 1 + k, t);
        float re = 0.0f, im = 0.0f;
        const TYPECPX* x = h + i + 1;
        for (int k = 0; k < kTaps; k++) {
            const float c = table[idx[k]];
            re += c * x[k].re;
            im += c * x[k].im;
        }
        out[count++] = {re, im};
        t += step;
    }
    m_time = t - static_cast<double>(n);
    memmove(m_history, m_history + n, sizeof(TYPECPX) * kTaps);
    return static_cast<int>(count);
}

int CFractResampler::Resample(int inLength, float rate, const float* in, float* out) {
    if (!out) {
        fprintf(stderr, "%s pOutBuf == nullptr \n", kRealSignature);
        fflush(stderr);
        return 0;
    }
    if (!m_realHistory || !usable_rate(rate, kRealSignature)) return 0;
    uint32_t n = inLength > 0 ? static_cast<uint32_t>(inLength) : 0;
    if (n > m_maxInput) {
        fprintf(stderr, "%s input too big InLength=%d > %d \n", kRealSignature, inLength,
                static_cast<int>(m_maxInput));
        fflush(stderr);
        n = m_maxInput;
    }
    if (n > 0 && in) memcpy(m_realHistory + kTaps, in, sizeof(float) * n);
    double t = m_realTime;
    const double step = rate;
    const double end = n;
    int count = 0;
    int idx[kTaps];
    while (t < end) {
        const int i = static_cast<int>(t);
        for (int k = 0; k < kTaps; k++) idx[k] = tap_index(i + 1 + k, t);
        float sum = 0.0f;
        const float* x = m_realHistory + i + 1;
        for (int k = 0; k < kTaps; k++) sum += m_table[idx[k]] * x[k];
        out[count++] = sum;
        t += step;
    }
    m_realTime = t - static_cast<double>(n);
    memmove(m_realHistory, m_realHistory + n, sizeof(float) * kTaps);
    return count;
}
