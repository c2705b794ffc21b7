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
    const size_t M = static_cast<size_t>(channels);
    m_histories = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * 2 * static_cast<size_t>(prototype)));
    m_taps = static_cast<double*>(alloc_sample_buffer(sizeof(double) * static_cast<size_t>(prototype)));
    m_output = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * M));
    m_fftBuffer = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * M));
    if (m_histories && m_taps && m_output && m_fftBuffer)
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
    free_sample_buffer(m_histories);
    free_sample_buffer(m_taps);
    free_sample_buffer(m_output);
    free_sample_buffer(m_fftBuffer);
    m_histories = m_output = m_fftBuffer = nullptr;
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

void PolyphaseFilterBank::pushSamples(const TYPECPX* in) {
    if (!in || !m_plan) return;
    const int M = m_channels;
    const int T = m_tapsPerChannel;
    m_ringPos = m_ringPos == 0 ? T - 1 : m_ringPos - 1;
    TYPECPX* ring = m_histories + m_ringPos;
    // Branch b takes the sample b places before the newest: the branches
    // together hold the input in time order, as the prototype's taps expect.
    for (int b = 0; b < M; b++) {
        const TYPECPX x = in[M - 1 - b];
        ring[0] = x;
        ring[T] = x;
        ring += 2 * T;
    }
}

void PolyphaseFilterBank::computeOutput() {
    if (!m_plan) return;
    const int M = m_channels;
    const int T = m_tapsPerChannel;
    const TYPECPX* window = m_histories + m_ringPos;
    const double* taps = m_taps;
    for (int b = 0; b < M; b++) {
        double re = 0.0, im = 0.0;
        for (int j = 0; j < T; j++) {
            re += window[j].re * taps[j];
            im += window[j].im * taps[j];
        }
        m_fftBuffer[b] = {static_cast<float>(re), static_cast<float>(im)};
        window += 2 * T;
        taps += T;
    }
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
