/*
 * Turns a run of complex samples into averaged, max-hold and min-hold magnitude spectra. Each
 * segment of size() samples is weighted by the window into m_in, transformed into m_out by the
 * forward plan, and its bins are folded into the caller's arrays in FFT-shifted order. The
 * windowing and accumulation passes exist in a scalar form, an SSE form and an AVX2 form, and the
 * AVX2 form is chosen once per process from a CPU query. configure must succeed before process
 * does any work; release undoes configure and leaves the object without a size.
 */
#include "dsp/powerspectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/fftwmt.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define SPECTRUM_X86 1
#endif

namespace {

// dst[j] = src[j] * w[j], each component multiplied in double and stored as float.
void apply_window_base(TYPECPX* dst, const TYPECPX* src, const double* w, size_t n) {
    // Samples are taken in pairs by the SSE loop; the scalar loop below handles what is left, so
    // for n = 5 the pairs start at j = 0 and 2 and the scalar loop does j = 4.
    size_t j = 0;
#if defined(SPECTRUM_X86)
    const float* s = reinterpret_cast<const float*>(src);
    float* d = reinterpret_cast<float*>(dst);
    for (; j + 2 <= n; j += 2) {
        const __m128 x = _mm_loadu_ps(s + 2 * j);  // re0 im0 re1 im1
        // Both components of a sample are widened to double and multiplied by the same broadcast
        // weight, which gives the rounding of the scalar loop; hi takes the upper two floats via
        // movehl.
        const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(x), _mm_set1_pd(w[j]));
        const __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), _mm_set1_pd(w[j + 1]));
        _mm_storeu_ps(d + 2 * j, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
#endif
    // Handles the odd last sample after the SSE loop, or every sample when SPECTRUM_X86 is not
    // defined.
    for (; j < n; j++) {
        dst[j].re = static_cast<float>(src[j].re * w[j]);
        dst[j].im = static_cast<float>(src[j].im * w[j]);
    }
}

#if defined(SPECTRUM_X86)
// Two floats as the low half of a vector, and back. The output arrays are
// only float-aligned (the second half of the bins starts at N - N/2), so the
// pair goes through memcpy rather than a load of a double from that address.
inline __m128 load_float_pair(const float* p) {
    // memcpy reads eight bytes from an address that may only be float-aligned, and _mm_set_sd puts
    // them in the low half with the upper half zero.
    double d;
    memcpy(&d, p, sizeof(d));
    return _mm_castpd_ps(_mm_set_sd(d));
}

inline void store_float_pair(float* p, __m128 v) {
    const double d = _mm_cvtsd_f64(_mm_castps_pd(v));
    memcpy(p, &d, sizeof(d));
}
#endif

// For each of n bins: m = sqrt(re^2 + im^2) in double; the max and min holds
// keep the larger / smaller value, the average grows by m in single precision.
void accumulate_bins_base(const TYPECPX* bins, size_t n, float* average, float* maxHold, float* minHold) {
    size_t k = 0;
#if defined(SPECTRUM_X86)
    const float* b = reinterpret_cast<const float*>(bins);
    for (; k + 2 <= n; k += 2) {
        const __m128 x = _mm_loadu_ps(b + 2 * k);
        __m128d a = _mm_cvtps_pd(x);                     // re0 im0
        __m128d c = _mm_cvtps_pd(_mm_movehl_ps(x, x));   // re1 im1
        a = _mm_mul_pd(a, a);
        c = _mm_mul_pd(c, c);
        // unpacklo pairs re0², re1² and unpackhi pairs im0², im1², so the sum holds the squared
        // magnitudes of bins k and k + 1 in order.
        const __m128d sum = _mm_add_pd(_mm_unpacklo_pd(a, c), _mm_unpackhi_pd(a, c));
        const __m128 m = _mm_cvtpd_ps(_mm_sqrt_pd(sum));  // m0 m1 in the low half
        store_float_pair(average + k, _mm_add_ps(load_float_pair(average + k), m));
        // The new magnitude is the first operand: when either operand is NaN, max/min return the
        // second one, the stored hold. This matches the scalar comparisons, which are false for
        // NaN and leave the hold unchanged.
        store_float_pair(maxHold + k, _mm_max_ps(m, load_float_pair(maxHold + k)));
        store_float_pair(minHold + k, _mm_min_ps(m, load_float_pair(minHold + k)));
    }
#endif
    for (; k < n; k++) {
        const double re = bins[k].re;
        const double im = bins[k].im;
        const double m = sqrt(re * re + im * im);
        if (m > maxHold[k]) maxHold[k] = static_cast<float>(m);
        if (m < minHold[k]) minHold[k] = static_cast<float>(m);
        average[k] += static_cast<float>(m);
    }
}

#if defined(SPECTRUM_X86)
// The same two passes four samples at a time, for processors with AVX2;
// the results are those of the passes above, bit for bit.
__attribute__((target("avx2"))) void apply_window_avx2(TYPECPX* dst, const TYPECPX* src, const double* w,
                                                       size_t n) {
    size_t j = 0;
    const float* s = reinterpret_cast<const float*>(src);
    float* d = reinterpret_cast<float*>(dst);
    // Four samples (eight floats) per iteration; the 0 to 3 samples left over go to the base pass,
    // which can still take a pair of them with SSE.
    for (; j + 4 <= n; j += 4) {
        const __m256 x = _mm256_loadu_ps(s + 2 * j);
        const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(x));    // re0 im0 re1 im1
        const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));  // re2 im2 re3 im3
        // Shuffle (1,1,0,0) turns w[j], w[j+1] into w0 w0 w1 w1, one weight for each re and im of
        // the widened samples.
        const __m256d w01 =
            _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(w + j)), _MM_SHUFFLE(1, 1, 0, 0));
        const __m256d w23 =
            _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(w + j + 2)), _MM_SHUFFLE(1, 1, 0, 0));
        const __m128 rlo = _mm256_cvtpd_ps(_mm256_mul_pd(lo, w01));
        const __m128 rhi = _mm256_cvtpd_ps(_mm256_mul_pd(hi, w23));
        _mm256_storeu_ps(d + 2 * j, _mm256_set_m128(rhi, rlo));
    }
    apply_window_base(dst + j, src + j, w + j, n - j);
}

__attribute__((target("avx2"))) void accumulate_bins_avx2(const TYPECPX* bins, size_t n, float* average,
                                                          float* maxHold, float* minHold) {
    size_t k = 0;
    const float* b = reinterpret_cast<const float*>(bins);
    for (; k + 4 <= n; k += 4) {
        const __m256 x = _mm256_loadu_ps(b + 2 * k);
        __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(x));
        __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
        lo = _mm256_mul_pd(lo, lo);
        hi = _mm256_mul_pd(hi, hi);
        // hadd gives the sums of bins 0 2 1 3; put them in order.
        const __m256d sum = _mm256_permute4x64_pd(_mm256_hadd_pd(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128 m = _mm256_cvtpd_ps(_mm256_sqrt_pd(sum));
        _mm_storeu_ps(average + k, _mm_add_ps(_mm_loadu_ps(average + k), m));
        _mm_storeu_ps(maxHold + k, _mm_max_ps(m, _mm_loadu_ps(maxHold + k)));
        _mm_storeu_ps(minHold + k, _mm_min_ps(m, _mm_loadu_ps(minHold + k)));
    }
    // The remaining 0 to 3 bins, offset so that every array lines up with bin k.
    accumulate_bins_base(bins + k, n - k, average + k, maxHold + k, minHold + k);
}

bool has_avx2() {
    // The CPU query runs only on the first call; the initialisation of a function-local static is
    // thread-safe in C++11, and __builtin_cpu_init makes the query usable even before static
    // constructors have run.
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

void apply_window(TYPECPX* dst, const TYPECPX* src, const double* w, size_t n) {
#if defined(SPECTRUM_X86)
    // Both wrappers check the same cached flag, so one process uses one code path for all calls.
    if (has_avx2()) return apply_window_avx2(dst, src, w, n);
#endif
    apply_window_base(dst, src, w, n);
}

void accumulate_bins(const TYPECPX* bins, size_t n, float* average, float* maxHold, float* minHold) {
#if defined(SPECTRUM_X86)
    if (has_avx2()) return accumulate_bins_avx2(bins, n, average, maxHold, minHold);
#endif
    accumulate_bins_base(bins, n, average, maxHold, minHold);
}

}  // namespace

PowerSpectrum::~PowerSpectrum() { release(); }

void PowerSpectrum::release() {
    // Each pointer is nulled and m_size reset, so release can run any number of times and the next
    // configure rebuilds everything.
    if (m_plan) FFTWMT::instance().PlanFree(m_plan);
    m_plan = nullptr;
    if (m_in) fftwf_free(m_in);
    if (m_out) fftwf_free(m_out);
    m_in = nullptr;
    m_out = nullptr;
    free(m_window);
    m_window = nullptr;
    m_size = 0;
}

bool PowerSpectrum::configure(int n) {
    if (n < 1) {
        release();
        return false;
    }
    // The same size keeps the plan, buffers and window. A call with n < 1 has already released
    // them, so a later call with the old size rebuilds.
    if (m_size == n) return true;
    release();
    const size_t bytes = static_cast<size_t>(n) * sizeof(TYPECPX);
    m_in = static_cast<TYPECPX*>(fftwf_malloc(bytes));
    m_out = static_cast<TYPECPX*>(fftwf_malloc(bytes));
    m_window = static_cast<double*>(malloc(static_cast<size_t>(n) * sizeof(double)));
    if (!m_in || !m_out || !m_window) {
        release();
        return false;
    }
    memset(m_in, 0, bytes);
    memset(m_out, 0, bytes);
    m_plan = FFTWMT::instance().PlanCreate(n, m_in, m_out, -1);
    if (!m_plan) {
        release();
        return false;
    }
    // Four-term Blackman-Nuttall window.
    const double d = n > 1 ? static_cast<double>(n - 1) : 1.0;
    for (int i = 0; i < n; i++) {
        m_window[i] = 0.3635819 - 0.4891775 * cos(2.0 * M_PI * i / d) + 0.1365995 * cos(4.0 * M_PI * i / d) -
                      0.0106411 * cos(6.0 * M_PI * i / d);
    }
    m_size = n;
    return true;
}

int PowerSpectrum::process(const TYPECPX* x, uint64_t limit, float* average, float* maxHold, float* minHold) {
    const int N = m_size;
    if (N < 1 || limit == 0) return 0;
    for (int k = 0; k < N; k++) {
        average[k] = 0.0f;
        // The holds start at the smallest normal float and the largest finite float. A bin whose
        // magnitude is always 0 never raises its max hold, which then reports 20
        // log10(1.1754944e-38 / N) dB.
        maxHold[k] = 1.1754944e-38f;
        minHold[k] = 3.4028235e38f;
    }
    const int half = N / 2;
    const int upper = N - half;
    int segments = 0;
    // With limit = 10 and N = 4 the segments start at 0, 4 and 8; the last takes 2 samples plus 2
    // zeros, and segments ends at 3.
    for (uint64_t start = 0; start < limit; start += static_cast<uint64_t>(N)) {
        const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(N), limit - start);
        apply_window(m_in, x + start, m_window, static_cast<size_t>(take));
        if (take < static_cast<uint64_t>(N))
            memset(m_in + take, 0, static_cast<size_t>(static_cast<uint64_t>(N) - take) * sizeof(TYPECPX));
#if defined(SPECTRUM_X86)
        // Ask for the next segment while the transform runs.
        if (start + static_cast<uint64_t>(N) < limit) {
            // Prefetches the next segment's bytes one 64-byte line at a time, up to N samples or
            // whatever is left of the run.
            const char* next = reinterpret_cast<const char*>(x + start + N);
            const size_t bytes = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(N), limit - start - N)) *
                                 sizeof(TYPECPX);
            for (size_t off = 0; off < bytes; off += 64) _mm_prefetch(next + off, _MM_HINT_T0);
        }
#endif
        fftwf_execute(m_plan);
        segments++;
        // FFT-shifted order: negative frequencies first, the centre at N - half.
        accumulate_bins(m_out + half, static_cast<size_t>(upper), average, maxHold, minHold);
        accumulate_bins(m_out, static_cast<size_t>(half), average + upper, maxHold + upper, minHold + upper);
    }
    for (int k = 0; k < N; k++) {
        // The average stays a linear mean magnitude; only the holds become dB, scaled by 1/N for
        // the transform's gain.
        average[k] /= static_cast<float>(segments);
        maxHold[k] = static_cast<float>(20.0 * log10(static_cast<double>(maxHold[k]) / N));
        minHold[k] = static_cast<float>(20.0 * log10(static_cast<double>(minHold[k]) / N));
    }
    return segments;
}
