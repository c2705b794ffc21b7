#include "dsp/fractresampler.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// Index of the kernel entry for the tap at input j of an output at time t:
// (j as a float, then a double, minus t) times 3000, truncated. j stays below
// 2^24 (the input limit), so it is exact as a float and converts straight to
// the same double.
inline int tap_index(int j, double t) {
    return static_cast<int>((static_cast<double>(j) - t) * CFractResampler::kPointsPerSample);
}

// The kernel indexes of the 38 taps of an output at time t, whose first tap
// is at input `first`.
inline void tap_indexes(int first, double t, int* idx) {
#ifdef __SSE2__
    // Two taps per step, with the same double operations as tap_index.
    static_assert(CFractResampler::kTaps % 2 == 0, "taps in pairs");
    const __m128d vt = _mm_set1_pd(t);
    const __m128d scale = _mm_set1_pd(CFractResampler::kPointsPerSample);
    const __m128d two = _mm_set1_pd(2.0);
    __m128d j = _mm_set_pd(first + 1.0, static_cast<double>(first));
    for (int k = 0; k < CFractResampler::kTaps; k += 2) {
        const __m128i q = _mm_cvttpd_epi32(_mm_mul_pd(_mm_sub_pd(j, vt), scale));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(idx + k), q);
        j = _mm_add_pd(j, two);
    }
#else
    for (int k = 0; k < CFractResampler::kTaps; k++) idx[k] = tap_index(first + k, t);
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ORV_RESAMPLER_AVX 1
bool has_avx() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return yes;
}

// Four outputs at times t[0..3] from the table and the history h, with
// 256-bit vectors: the lanes hold (re, im) of the four outputs, each with the
// same single-precision products and sums in tap order as one at a time, and
// the indexes come from the same double operations as tap_index.
__attribute__((target("avx"))) void interpolate4_avx(const float* table, const TYPECPX* h, const double* t,
                                                       TYPECPX* out) {
    constexpr int kTaps = CFractResampler::kTaps;
    constexpr int kPadded = (kTaps + 3) / 4 * 4;
    alignas(16) int idx[4][kPadded];
    const TYPECPX* x[4];
    const __m256d scale = _mm256_set1_pd(CFractResampler::kPointsPerSample);
    const __m256d four = _mm256_set1_pd(4.0);
    for (int g = 0; g < 4; g++) {
        const int first = static_cast<int>(t[g]) + 1;
        x[g] = h + first;
        const __m256d vt = _mm256_set1_pd(t[g]);
        __m256d j = _mm256_setr_pd(first, first + 1.0, first + 2.0, first + 3.0);
        for (int k = 0; k < kPadded; k += 4) {
            const __m128i q = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(j, vt), scale));
            _mm_store_si128(reinterpret_cast<__m128i*>(idx[g] + k), q);
            j = _mm256_add_pd(j, four);
        }
    }
    __m256 acc = _mm256_setzero_ps();
    for (int k = 0; k < kTaps; k++) {
        const float c0 = table[idx[0][k]], c1 = table[idx[1][k]], c2 = table[idx[2][k]], c3 = table[idx[3][k]];
        const __m256 c = _mm256_setr_ps(c0, c0, c1, c1, c2, c2, c3, c3);
        __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(x[0] + k));
        lo = _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(x[1] + k));
        __m128 hi = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(x[2] + k));
        hi = _mm_loadh_pi(hi, reinterpret_cast<const __m64*>(x[3] + k));
        const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
        acc = _mm256_add_ps(acc, _mm256_mul_ps(c, v));
    }
    _mm256_storeu_ps(reinterpret_cast<float*>(out), acc);
}
#endif

// Moves t past n by whole steps without computing the outputs in between.
inline double skip_outputs(double t, double rate, uint32_t n) {
    const double end = n;
    const double k = std::floor((end - t) / rate);
    if (k > 0) t += k * rate;
    while (t < end) t += rate;
    return t;
}

}  // namespace

TYPECPX CFractResampler::interpolate(const TYPECPX* h, double t) const {
    const int i = static_cast<int>(t);
    int idx[kTaps];
    tap_indexes(i + 1, t, idx);
    const TYPECPX* x = h + i + 1;
    float re = 0.0f, im = 0.0f;
    for (int k = 0; k < kTaps; k++) {
        const float c = m_table[idx[k]];
        re += c * x[k].re;
        im += c * x[k].im;
    }
    return {re, im};
}

void CFractResampler::interpolate4(const TYPECPX* h, const double* t, TYPECPX* out) const {
#ifdef ORV_RESAMPLER_AVX
    if (has_avx()) return interpolate4_avx(m_table, h, t, out);
#endif
    for (int g = 0; g < kGroup; g++) out[g] = interpolate(h, t[g]);
}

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
    const TYPECPX* h = m_history;
    double t = m_time;
    const double step = rate;
    const double end = n;  // t >= 0, so its integer part is below n exactly when t is
    uint32_t count = 0;
    while (t < end && count < maxOut) {
        // Up to four outputs at a time: each keeps its own sums in tap order,
        // and the four run side by side instead of one after another.
        double ts[kGroup];
        int group = 0;
        for (; group < kGroup && t < end && count + group < maxOut; group++) {
            ts[group] = t;
            t += step;
        }
        if (group == kGroup)
            interpolate4(h, ts, out + count);
        else
            for (int g = 0; g < group; g++) out[count + g] = interpolate(h, ts[g]);
        count += static_cast<uint32_t>(group);
    }
    if (t < end) t = skip_outputs(t, step, n);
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
