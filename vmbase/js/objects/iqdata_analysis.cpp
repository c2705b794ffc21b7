// Power spectrum, autocorrelation and peak search of IQData blocks.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/fftwmt.h"
#include "base/numbers.h"
#include "js/objects/iqdata.h"
#include "js/scriptvalues.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define IQDATA_X86 1
#endif

namespace {

// dst[j] = src[j] * w[j], each component multiplied in double and stored as float.
void apply_window_base(TYPECPX* dst, const TYPECPX* src, const double* w, size_t n) {
    size_t j = 0;
#if defined(IQDATA_X86)
    const float* s = reinterpret_cast<const float*>(src);
    float* d = reinterpret_cast<float*>(dst);
    for (; j + 2 <= n; j += 2) {
        const __m128 x = _mm_loadu_ps(s + 2 * j);  // re0 im0 re1 im1
        const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(x), _mm_set1_pd(w[j]));
        const __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), _mm_set1_pd(w[j + 1]));
        _mm_storeu_ps(d + 2 * j, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
#endif
    for (; j < n; j++) {
        dst[j].re = static_cast<float>(src[j].re * w[j]);
        dst[j].im = static_cast<float>(src[j].im * w[j]);
    }
}

#if defined(IQDATA_X86)
// Two floats as the low half of a vector, and back. The output arrays are
// only float-aligned (the second half of the bins starts at N - N/2), so the
// pair goes through memcpy rather than a load of a double from that address.
inline __m128 load_float_pair(const float* p) {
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
#if defined(IQDATA_X86)
    const float* b = reinterpret_cast<const float*>(bins);
    for (; k + 2 <= n; k += 2) {
        const __m128 x = _mm_loadu_ps(b + 2 * k);
        __m128d a = _mm_cvtps_pd(x);                     // re0 im0
        __m128d c = _mm_cvtps_pd(_mm_movehl_ps(x, x));   // re1 im1
        a = _mm_mul_pd(a, a);
        c = _mm_mul_pd(c, c);
        const __m128d sum = _mm_add_pd(_mm_unpacklo_pd(a, c), _mm_unpackhi_pd(a, c));
        const __m128 m = _mm_cvtpd_ps(_mm_sqrt_pd(sum));  // m0 m1 in the low half
        store_float_pair(average + k, _mm_add_ps(load_float_pair(average + k), m));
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

#if defined(IQDATA_X86)
// The same two passes four samples at a time, for processors with AVX2;
// the results are those of the passes above, bit for bit.
__attribute__((target("avx2"))) void apply_window_avx2(TYPECPX* dst, const TYPECPX* src, const double* w,
                                                       size_t n) {
    size_t j = 0;
    const float* s = reinterpret_cast<const float*>(src);
    float* d = reinterpret_cast<float*>(dst);
    for (; j + 4 <= n; j += 4) {
        const __m256 x = _mm256_loadu_ps(s + 2 * j);
        const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(x));    // re0 im0 re1 im1
        const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));  // re2 im2 re3 im3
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
    accumulate_bins_base(bins + k, n - k, average + k, maxHold + k, minHold + k);
}

bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

void apply_window(TYPECPX* dst, const TYPECPX* src, const double* w, size_t n) {
#if defined(IQDATA_X86)
    if (has_avx2()) return apply_window_avx2(dst, src, w, n);
#endif
    apply_window_base(dst, src, w, n);
}

void accumulate_bins(const TYPECPX* bins, size_t n, float* average, float* maxHold, float* minHold) {
#if defined(IQDATA_X86)
    if (has_avx2()) return accumulate_bins_avx2(bins, n, average, maxHold, minHold);
#endif
    accumulate_bins_base(bins, n, average, maxHold, minHold);
}

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <class T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

template <class T>
MallocPtr<T> malloc_array(size_t n) {
    if (n == 0 || n > SIZE_MAX / sizeof(T)) return MallocPtr<T>();
    return MallocPtr<T>(static_cast<T*>(malloc(n * sizeof(T))));
}

// Values handed to scripts keep five (or three) decimals, cut towards zero.
double cut5(double v) { return std::trunc(100000.0 * v) / 100000.0; }
double cut3(double v) { return std::trunc(1000.0 * v) / 1000.0; }

}  // namespace

void IQData::freeWorkspace() {
    if (m_planForward) FFTWMT::instance().PlanFree(m_planForward);
    if (m_planInverse) FFTWMT::instance().PlanFree(m_planInverse);
    m_planForward = nullptr;
    m_planInverse = nullptr;
    if (m_fftIn) fftwf_free(m_fftIn);
    if (m_fftOut) fftwf_free(m_fftOut);
    m_fftIn = nullptr;
    m_fftOut = nullptr;
    free(m_window);
    m_window = nullptr;
    m_fftSize = 0;
}

bool IQData::prepareWorkspace(int n) {
    if (n < 1) return false;
    if (m_fftSize == static_cast<uint32_t>(n) && m_planForward && m_planInverse) return true;
    freeWorkspace();
    const size_t bytes = static_cast<size_t>(n) * sizeof(TYPECPX);
    m_fftIn = static_cast<TYPECPX*>(fftwf_malloc(bytes));
    m_fftOut = static_cast<TYPECPX*>(fftwf_malloc(bytes));
    m_window = static_cast<double*>(malloc(static_cast<size_t>(n) * sizeof(double)));
    if (!m_fftIn || !m_fftOut || !m_window) {
        freeWorkspace();
        return false;
    }
    memset(m_fftIn, 0, bytes);
    memset(m_fftOut, 0, bytes);
    m_planForward = FFTWMT::instance().PlanCreate(n, m_fftIn, m_fftOut, -1);
    m_planInverse = FFTWMT::instance().PlanCreate(n, m_fftOut, m_fftIn, 1);
    if (!m_planForward || !m_planInverse) {
        freeWorkspace();
        return false;
    }
    // Four-term Blackman-Nuttall window.
    const double d = n > 1 ? static_cast<double>(n - 1) : 1.0;
    for (int i = 0; i < n; i++) {
        m_window[i] = 0.3635819 - 0.4891775 * cos(2.0 * M_PI * i / d) + 0.1365995 * cos(4.0 * M_PI * i / d) -
                      0.0106411 * cos(6.0 * M_PI * i / d);
    }
    m_fftSize = static_cast<uint32_t>(n);
    return true;
}

bool IQData::powerSpectrum(float* average, float* maxHold, float* minHold, int N, int* iterations,
                           int64_t maxSamples, int channel) {
    if (iterations) *iterations = 0;
    if (N < 1 || !m_block || !m_block->samples) return false;
    if (m_block->length < static_cast<uint32_t>(N)) return false;
    TYPECPX* x = channelStart(channel);
    if (!x) return false;
    const uint32_t L = m_block->length;
    const uint64_t limit = (maxSamples > 0 && static_cast<uint64_t>(maxSamples) < L) ? static_cast<uint64_t>(maxSamples) : L;
    if (!prepareWorkspace(N)) return false;
    for (int k = 0; k < N; k++) {
        average[k] = 0.0f;
        maxHold[k] = 1.1754944e-38f;
        minHold[k] = 3.4028235e38f;
    }
    const int half = N / 2;
    const int upper = N - half;
    int segments = 0;
    for (uint64_t start = 0; start < limit; start += static_cast<uint64_t>(N)) {
        const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(N), limit - start);
        apply_window(m_fftIn, x + start, m_window, static_cast<size_t>(take));
        if (take < static_cast<uint64_t>(N))
            memset(m_fftIn + take, 0, static_cast<size_t>(static_cast<uint64_t>(N) - take) * sizeof(TYPECPX));
#if defined(IQDATA_X86)
        // Ask for the next segment while the transform runs.
        if (start + static_cast<uint64_t>(N) < limit) {
            const char* next = reinterpret_cast<const char*>(x + start + N);
            const size_t bytes = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(N), limit - start - N)) *
                                 sizeof(TYPECPX);
            for (size_t off = 0; off < bytes; off += 64) _mm_prefetch(next + off, _MM_HINT_T0);
        }
#endif
        fftwf_execute(m_planForward);
        segments++;
        // FFT-shifted order: negative frequencies first, the centre at N - half.
        accumulate_bins(m_fftOut + half, static_cast<size_t>(upper), average, maxHold, minHold);
        accumulate_bins(m_fftOut, static_cast<size_t>(half), average + upper, maxHold + upper, minHold + upper);
    }
    for (int k = 0; k < N; k++) {
        average[k] /= static_cast<float>(segments);
        maxHold[k] = static_cast<float>(20.0 * log10(static_cast<double>(maxHold[k]) / N));
        minHold[k] = static_cast<float>(20.0 * log10(static_cast<double>(minHold[k]) / N));
    }
    if (iterations) *iterations = segments;
    return true;
}

bool IQData::findPeaks(duk_context* ctx, const float* v, int n, double start, double step, double unit) {
    duk_push_array(ctx);
    if (n < 3) return false;  // too short to smooth: no peaks
    std::vector<float> b(static_cast<size_t>(n), 0.0f);
    b[0] = v[0];
    b[1] = (v[0] + v[1] + v[2]) / 3.0f;
    if (n >= 5) {
        for (int i = 2; i <= n - 3; i++) b[i] = (v[i - 2] + v[i - 1] + v[i] + v[i + 1] + v[i + 2]) / 5.0f;
    }
    std::vector<float> r(static_cast<size_t>(n), 0.0f);
    double threshold = 0.0;
    if (n >= 5) {
        double sum = 0.0;
        for (int i = 2; i <= n - 3; i++) {
            r[i] = std::fabs(v[i] - b[i]);
            sum += r[i];
        }
        const double d = sum / (n - 4);
        double sq = 0.0;
        for (int i = 2; i <= n - 3; i++) {
            const float dev = static_cast<float>(std::fabs(r[i] - d));
            sq += dev * dev;
        }
        threshold = 2.5 * sqrt(sq / (n - 3));
    }
    std::vector<int> peaks;
    if (n > 6) {
        for (int i = 3; i <= n - 4; i++) {
            if (r[i] >= threshold && v[i] >= v[i - 1] && v[i] >= v[i + 1]) peaks.push_back(i);
        }
    }
    std::stable_sort(peaks.begin(), peaks.end(), [&](int a, int c) { return v[a] > v[c]; });
    peaks.erase(std::unique(peaks.begin(), peaks.end(), [&](int a, int c) { return v[a] == v[c]; }), peaks.end());
    const float inv = 1.0f / static_cast<float>(n);
    duk_uarridx_t idx = 0;
    for (int i : peaks) {
        duk_push_object(ctx);
        const float f = static_cast<float>(i) * static_cast<float>(step) + static_cast<float>(start);
        js::putNumber(ctx, "frequency", cut5(static_cast<float>(f / unit)));
        const float value = static_cast<float>(20.0 * log10(static_cast<double>(v[i] * inv) + 1e-12));
        js::putNumber(ctx, "value", cut5(value));
        js::putNumber(ctx, "index", i);
        duk_put_prop_index(ctx, -2, idx++);
    }
    return !peaks.empty();
}

duk_ret_t IQData::js_getPowerSpectrum(duk_context* ctx) {
    duk_idx_t top = duk_get_top(ctx);
    if (top == 0) return 0;
    int N = duk_to_int(ctx, 0);
    if (N == 0) N = 1024;
    int64_t maxSamples = 0;
    if (top >= 2) {
        // NaN gives 0 and values beyond the range a bound: each means the whole block.
        truncateToInteger(duk_to_number(ctx, 1), &maxSamples);
    }
    int channel = top > 2 ? duk_to_int(ctx, 2) : 0;
    const CpxBlock* b = m_block;
    const double rate = b ? static_cast<double>(b->sampleRate) : 0.0;

    // Sizes below 1 and above the block's length are refused before anything is allocated.
    bool ok = false;
    int iterations = 0;
    MallocPtr<float> avg, maxh, minh;
    if (N >= 1 && b && b->length >= static_cast<uint32_t>(N)) {
        avg = malloc_array<float>(static_cast<size_t>(N));
        maxh = malloc_array<float>(static_cast<size_t>(N));
        minh = malloc_array<float>(static_cast<size_t>(N));
        if (avg && maxh && minh)
            ok = powerSpectrum(avg.get(), maxh.get(), minh.get(), N, &iterations, maxSamples, channel);
    }
    b = m_block;  // may have been converted to float

    duk_push_object(ctx);
    js::putString(ctx, "data_type", "power_spectrum");
    js::putNumber(ctx, "fft_size", N);
    js::putNumber(ctx, "sample_rate", rate);
    js::putNumber(ctx, "channel", channel);
    if (!ok) {
        const char* arrays[] = {"spectrum", "max_hold", "min_hold", "frequencies"};
        for (const char* key : arrays) {
            duk_push_array(ctx);
            duk_put_prop_string(ctx, -2, key);
        }
        js::putNumber(ctx, "frequencies_factor_to_Hz", 1);
        js::putBool(ctx, "has_peaks", false);
        js::putNumber(ctx, "minvalue", 0);
        js::putNumber(ctx, "maxvalue", 0);
        js::putNumber(ctx, "maxpos", -1);
        js::putNumber(ctx, "average", 0);
        return 1;
    }

    const float invN = 1.0f / static_cast<float>(N);
    double minv = 200.0, maxv = -200.0, sum = 0.0;
    int maxpos = -1;
    duk_push_array(ctx);
    for (int k = 0; k < N; k++) {
        const float s = static_cast<float>(20.0 * log10(static_cast<double>(avg.get()[k] * invN) + 1e-12));
        if (s < minv) minv = s;
        if (s > maxv) {
            maxv = s;
            maxpos = k;
        }
        sum += s;
        duk_push_number(ctx, cut5(s));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(k));
    }
    duk_put_prop_string(ctx, -2, "spectrum");
    duk_push_array(ctx);
    for (int k = 0; k < N; k++) {
        duk_push_number(ctx, cut5(maxh.get()[k]));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(k));
    }
    duk_put_prop_string(ctx, -2, "max_hold");
    duk_push_array(ctx);
    for (int k = 0; k < N; k++) {
        duk_push_number(ctx, cut5(minh.get()[k]));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(k));
    }
    duk_put_prop_string(ctx, -2, "min_hold");

    const double F = static_cast<double>(b->centerFrequency);
    const double unit = F < 1000000.0 ? 1000.0 : 1000000.0;
    duk_push_array(ctx);
    for (int k = 0; k < N; k++) {
        const double f = F - rate / 2.0 + static_cast<double>(k) * rate / N;
        duk_push_number(ctx, cut5(static_cast<float>(f / unit)));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(k));
    }
    duk_put_prop_string(ctx, -2, "frequencies");
    js::putNumber(ctx, "frequencies_factor_to_Hz", unit);

    const double start = rate / (2.0 * N) - rate / 2.0;
    const double step = rate / N;
    bool peaks = findPeaks(ctx, avg.get(), N, start, step, unit);
    duk_push_boolean(ctx, peaks);
    duk_put_prop_string(ctx, -3, "has_peaks");
    duk_put_prop_string(ctx, -2, "peaks");
    js::putNumber(ctx, "minvalue", minv);
    js::putNumber(ctx, "maxvalue", maxv);
    js::putNumber(ctx, "maxpos", maxpos);
    js::putNumber(ctx, "average", sum / N);
    return 1;
}

bool IQData::autocorrelation(float* values, int n, int* iterations, float* factor, int channel) {
    if (iterations) *iterations = 0;
    if (factor) *factor = 0.0f;
    // Sizes below 1, beyond the transform range or the block's length are refused.
    if (n < 1 || n > INT_MAX / 2 || !m_block || !m_block->samples) return false;
    if (m_block->length < static_cast<uint32_t>(n)) return false;
    TYPECPX* x = channelStart(channel);
    if (!x) return false;
    const uint32_t L = m_block->length;
    if (!prepareWorkspace(2 * n)) return false;
    for (int i = 0; i < n; i++) values[i] = 0.0f;
    int segments = 0;
    for (uint64_t pos = 0; pos + static_cast<uint64_t>(n) <= L; pos += static_cast<uint64_t>(n)) {
        memcpy(m_fftIn, x + pos, static_cast<size_t>(n) * sizeof(TYPECPX));
        memset(m_fftIn + n, 0, static_cast<size_t>(n) * sizeof(TYPECPX));
        fftwf_execute(m_planForward);
        for (int k = 0; k < 2 * n; k++) {
            const float re = m_fftOut[k].re, im = m_fftOut[k].im;
            m_fftOut[k].re = re * re + im * im;
            m_fftOut[k].im = 0.0f;
        }
        fftwf_execute(m_planInverse);
        for (int i = 0; i < n; i++) {
            const float re = m_fftIn[i].re, im = m_fftIn[i].im;
            values[i] += sqrtf(re * re + im * im);
        }
        segments++;
    }
    const float f = values[0];
    for (int i = 0; i < n; i++) values[i] /= f;
    if (iterations) *iterations = segments;
    if (factor) *factor = f;
    return true;
}

duk_ret_t IQData::js_getAC(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) return 0;
    int n = duk_to_int(ctx, 0);
    int iterations = 0;
    float factor = 0.0f;
    MallocPtr<float> values;
    bool ok = false;
    if (n >= 1 && m_block && m_block->length >= static_cast<uint32_t>(n)) {
        values = malloc_array<float>(static_cast<size_t>(n));
        if (values) ok = autocorrelation(values.get(), n, &iterations, &factor, 0);
    }
    if (!ok) {
        duk_push_int(ctx, 0);
        return 1;
    }
    const float* v = values.get();
    const double timeRes = 1000000.0 / static_cast<double>(m_block->sampleRate);
    duk_push_object(ctx);
    js::putString(ctx, "data_type", "autocorrelation");
    js::putNumber(ctx, "correlation_size", n);
    js::putNumber(ctx, "channel", 0);
    js::putNumber(ctx, "iterations", iterations);
    js::putNumber(ctx, "time_res_usec", timeRes);
    js::putNumber(ctx, "ac_factor", factor);
    duk_push_array(ctx);
    for (int i = 0; i < n; i++) {
        duk_push_number(ctx, cut3(v[i]));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    duk_put_prop_string(ctx, -2, "ac");

    // Lag scores over the smoothed values; only lags whose reported lag
    // (i + 3) lies inside the values are scored.
    struct Lag {
        int index;
        float score;
    };
    std::vector<Lag> lags;
    for (int i = 0; i + 3 < n; i++) {
        float a;
        if (i == 0) {
            a = v[0];
        } else if (i == 1) {
            a = (v[0] + v[1] + v[2]) / 3.0f;
        } else {
            a = (v[i - 2] + v[i - 1] + v[i] + v[i + 1] + v[i + 2]) / 5.0f;
        }
        lags.push_back(Lag{i, std::max(0.0f, a - v[i])});
    }
    std::stable_sort(lags.begin(), lags.end(), [](const Lag& a, const Lag& b) { return a.score > b.score; });
    lags.erase(std::unique(lags.begin(), lags.end(), [](const Lag& a, const Lag& b) { return a.score == b.score; }),
               lags.end());
    duk_push_array(ctx);
    duk_uarridx_t idx = 0;
    for (const Lag& lag : lags) {
        const int j = lag.index + 3;
        duk_push_object(ctx);
        js::putNumber(ctx, "time", cut3(static_cast<float>(j * timeRes)));
        js::putNumber(ctx, "value", cut3(v[j]));
        js::putNumber(ctx, "index", j);
        duk_put_prop_index(ctx, -2, idx++);
        if (lag.score < lags.front().score / 10.0f) break;
    }
    duk_put_prop_string(ctx, -2, "peaks");
    return 1;
}
