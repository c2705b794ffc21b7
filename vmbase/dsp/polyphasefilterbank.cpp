#include "dsp/polyphasefilterbank.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fftwmt.h"
#include "dsp/kaiser.h"
#include "sampledata/cpxblock.h"

double blackman_window(double x) { return 0.42 - 0.5 * std::cos(2.0 * M_PI * x) + 0.08 * std::cos(4.0 * M_PI * x); }

double blackman_harris_window(double x) {
    return 0.3635819 - 0.4891775 * std::cos(2.0 * M_PI * x) + 0.1365995 * std::cos(4.0 * M_PI * x) -
           0.0106411 * std::cos(6.0 * M_PI * x);
}

double* kaiser_sinc_taps(const int dims[2], int* count, float rate, float cutoff, float attenuationDb) {
    if (!dims || dims[0] < 1 || dims[1] < 1 || rate == 0.0f) return nullptr;
    const int64_t total = static_cast<int64_t>(dims[0]) * dims[1];
    if (total > PolyphaseFilterBank::kMaxPrototype) return nullptr;
    const int N = static_cast<int>(total);
    const int n = N / 2;
    double* taps = static_cast<double*>(calloc(static_cast<size_t>(N), sizeof(double)));
    double* w = static_cast<double*>(malloc(sizeof(double) * static_cast<size_t>(N)));
    if (!taps || !w) {
        free(taps);
        free(w);
        return nullptr;
    }
    const double ratio = static_cast<double>(cutoff) / static_cast<double>(rate);
    if (n == 0) {
        taps[0] = 2.0 * ratio;
    } else {
        const double d = M_PI * 0.1102 * (static_cast<double>(attenuationDb) - 8.7);
        const double i0d = bessel_i0(d);
        for (int i = 0; i < N; i++) {
            const double t = static_cast<double>(i) / n - 1.0;
            w[i] = bessel_i0(d * std::sqrt(std::max(0.0, 1.0 - t * t))) / i0d;
        }
        for (int i = -n; i < n; i++) {
            if (i == 0) {
                taps[n] = 2.0 * ratio;
                continue;
            }
            const double x = i * ratio / N;
            taps[i + n] = w[i + n] * 2.0 * ratio * std::sin(x) / x;
        }
    }
    free(w);
    if (count) *count = N;
    return taps;
}

int PolyphaseFilterBank::defaultTapsPerChannel(int channels) {
    int t = 16;
    while (channels > 0 && static_cast<int64_t>(channels) * t < 1024) t += 2;
    return t;
}

PolyphaseFilterBank::PolyphaseFilterBank(int channels) : PolyphaseFilterBank(channels, defaultTapsPerChannel(channels)) {}

PolyphaseFilterBank::PolyphaseFilterBank(int channels, int tapsPerChannel) {
    if (channels < 1 || tapsPerChannel < 1) return;
    const int64_t prototype = static_cast<int64_t>(channels) * tapsPerChannel;
    if (prototype > kMaxPrototype) return;
    m_channels = channels;
    m_tapsPerChannel = tapsPerChannel;
    m_halfLength = static_cast<int>(prototype / 2);
    m_width = static_cast<int>((2 * static_cast<int64_t>(channels) + kLane - 1) / kLane * kLane);
    const size_t M = static_cast<size_t>(channels);
    const size_t rows = static_cast<size_t>(tapsPerChannel) * static_cast<size_t>(m_width);
    m_ring = static_cast<float*>(alloc_sample_buffer(sizeof(float) * rows));
    m_rows = static_cast<float*>(alloc_sample_buffer(sizeof(float) * rows));
    m_sums = static_cast<float*>(alloc_sample_buffer(sizeof(float) * static_cast<size_t>(m_width)));
    m_taps = static_cast<double*>(alloc_sample_buffer(sizeof(double) * static_cast<size_t>(prototype)));
    m_output = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * M));
    m_fftBuffer = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * M));
    if (m_ring && m_rows && m_sums && m_taps && m_output && m_fftBuffer)
        m_plan = FFTWMT::instance().PlanCreate(channels, m_fftBuffer, m_fftBuffer, +1);
    if (!m_plan) {
        release();
        return;
    }
    designTaps();
}

PolyphaseFilterBank::~PolyphaseFilterBank() { release(); }

void PolyphaseFilterBank::release() {
    if (m_plan) FFTWMT::instance().PlanFree(m_plan);
    m_plan = nullptr;
    free_sample_buffer(m_ring);
    free_sample_buffer(m_rows);
    free_sample_buffer(m_sums);
    free_sample_buffer(m_taps);
    free_sample_buffer(m_output);
    free_sample_buffer(m_fftBuffer);
    m_ring = m_rows = m_sums = nullptr;
    m_output = m_fftBuffer = nullptr;
    m_taps = nullptr;
}

void PolyphaseFilterBank::designTaps() {
    if (!m_taps) return;
    const int M = m_channels;
    const int T = m_tapsPerChannel;
    const int64_t L = static_cast<int64_t>(M) * T;
    // Prototype tap k, centred on (L - 1) / 2: sinc((k - c) / M) / M is the
    // ideal low-pass with its cut-off at fs / (2M); the window runs over
    // (k + 1) / (L + 1), so no tap at the ends is wasted on a zero.
    const double centre = (static_cast<double>(L) - 1.0) / 2.0;
    double sum = 0.0;
    for (int64_t k = 0; k < L; k++) {
        const double x = (static_cast<double>(k) - centre) / M;
        const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double w = blackman_window(static_cast<double>(k + 1) / static_cast<double>(L + 1));
        const double h = w * sinc / M;
        m_taps[(k % M) * T + k / M] = h;
        sum += h;
    }
    // Unit gain at 0 Hz: a tone at a band's centre keeps its amplitude.
    if (sum != 0.0)
        for (int64_t k = 0; k < L; k++) m_taps[k] /= sum;
    // The working rows: input i of a step enters branch M - 1 - i.
    const size_t W = static_cast<size_t>(m_width);
    for (int j = 0; j < T; j++) {
        float* row = m_rows + static_cast<size_t>(j) * W;
        for (size_t k = 0; k < W; k++) row[k] = 0.0f;
        for (int i = 0; i < M; i++) {
            const float t = static_cast<float>(m_taps[static_cast<int64_t>(M - 1 - i) * T + j]);
            row[2 * i] = t;
            row[2 * i + 1] = t;
        }
    }
}

double PolyphaseFilterBank::bandCentre(int band) const {
    if (m_channels < 1) return 0.0;
    return static_cast<double>(band - m_channels / 2) / m_channels;
}

void PolyphaseFilterBank::process(const TYPECPX* in) {
    if (!in || !m_plan) return;
    pushSamples(in);
    computeOutput();
}

TYPECPX* PolyphaseFilterBank::nextInput() {
    if (!m_plan) return nullptr;
    m_ringPos = m_ringPos == 0 ? m_tapsPerChannel - 1 : m_ringPos - 1;
    return reinterpret_cast<TYPECPX*>(m_ring + static_cast<size_t>(m_ringPos) * static_cast<size_t>(m_width));
}

void PolyphaseFilterBank::pushSamples(const TYPECPX* in) {
    if (!in || !m_plan) return;
    memcpy(nextInput(), in, sizeof(TYPECPX) * static_cast<size_t>(m_channels));
}

namespace {

// Four floats, the width every x86-64 processor multiplies at once.
typedef float Quad __attribute__((vector_size(16)));

inline Quad load_quad(const float* p) {
    Quad q;
    memcpy(&q, p, sizeof(q));
    return q;
}

// s[k] += x[k] * t[k] for the 16 floats k < 16 over `count` rows `stride`
// floats apart, the sums held in registers. The rows are summed in runs of
// kRun, each run's sum then added to s: long branches (thousands of taps for
// few bands) keep the rounding of short sums.
constexpr int kRun = 16;

inline void multiply_add_rows(Quad s[4], const float* x, const float* t, int count, size_t stride) {
    for (int done = 0; done < count;) {
        const int run = count - done < kRun ? count - done : kRun;
        Quad a0 = {}, a1 = {}, a2 = {}, a3 = {};
        for (int r = 0; r < run; r++, x += stride, t += stride) {
            a0 += load_quad(x) * load_quad(t);
            a1 += load_quad(x + 4) * load_quad(t + 4);
            a2 += load_quad(x + 8) * load_quad(t + 8);
            a3 += load_quad(x + 12) * load_quad(t + 12);
        }
        s[0] += a0;
        s[1] += a1;
        s[2] += a2;
        s[3] += a3;
        done += run;
    }
}

}  // namespace

void PolyphaseFilterBank::computeOutput() {
    if (!m_plan) return;
    const int M = m_channels;
    const int T = m_tapsPerChannel;
    const size_t W = static_cast<size_t>(m_width);
    // Tap position j meets the step j places before the newest: the slots
    // from m_ringPos to the ring's end, then those from its start.
    const int first = T - m_ringPos;
    const float* newest = m_ring + static_cast<size_t>(m_ringPos) * W;
    const float* wrapRows = m_rows + static_cast<size_t>(first) * W;
    static_assert(kLane == 16, "the sums run in four quads");
    for (size_t c = 0; c < W; c += kLane) {
        Quad s[4] = {};
        multiply_add_rows(s, newest + c, m_rows + c, first, W);
        multiply_add_rows(s, m_ring + c, wrapRows + c, T - first, W);
        memcpy(m_sums + c, s, sizeof(s));
    }
    // Branch b holds input M - 1 - b.
    for (int b = 0; b < M; b++) m_fftBuffer[b] = {m_sums[2 * (M - 1 - b)], m_sums[2 * (M - 1 - b) + 1]};
    fftwf_execute(m_plan);
    // FFT bin k holds the band centred on k / M (mod 1); band j is bin
    // (j - M/2) mod M.
    const int lower = M / 2;
    const int upper = M - lower;
    memcpy(m_output, m_fftBuffer + upper, sizeof(TYPECPX) * static_cast<size_t>(lower));
    memcpy(m_output + lower, m_fftBuffer, sizeof(TYPECPX) * static_cast<size_t>(upper));
}

int PolyphaseFilterBank::saveTaps() {
    printf("Saving pfb filter taps (mOder=%d)\n", m_halfLength);
    fflush(stdout);
    if (!m_taps) return -1;
    FILE* f = fopen("filter_taps.dat", "wb");
    if (!f) return -1;
    const size_t n = static_cast<size_t>(m_channels) * static_cast<size_t>(m_tapsPerChannel);
    bool ok = true;
    for (size_t i = 0; i < n && ok; i++) {
        uint64_t bits;
        memcpy(&bits, &m_taps[i], sizeof(bits));
        unsigned char le[8];
        for (int k = 0; k < 8; k++) le[k] = static_cast<unsigned char>(bits >> (8 * k));
        ok = fwrite(le, 1, 8, f) == 8;
    }
    return fclose(f) == 0 && ok ? 0 : -1;
}
