/*
 * Correlates a signal against a prepared reference with FFTW plans that always read m_time and
 * write m_output. prepareReference stores the scaled conjugate reference spectrum, run resamples
 * the reference when the rates differ, and the position and frequency searches load 2N-sample
 * blocks, multiply spectra, invert and pick peaks. Detections accumulate in m_detections until
 * popped or cleared. The stop test is reached only through m_stop, which is set for the length of
 * one run.
 */
#include "dsp/matchedfilter.h"

#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/fftwmt.h"
#include "base/numbers.h"

namespace {

TYPECPX* alloc_fft_buffer(int n) {
    return static_cast<TYPECPX*>(alloc_sample_memory(sizeof(TYPECPX) * static_cast<size_t>(n), 64, true));
}

bool has_float_samples(const CpxBlock* b) { return b && b->floatdata && b->samples && b->length > 0; }

// About how many samples of work go by between two stop tests.
constexpr uint64_t kStopPollSamples = 4096;

}  // namespace

MatchedFilter::MatchedFilter(const CpxBlock* reference) : m_reference(reference) {
    m_detections.reserve(64);
    if (reference) prepareReference();
}

MatchedFilter::~MatchedFilter() { freeBuffers(); }

void MatchedFilter::freeBuffers() {
    if (m_forward) FFTWMT::instance().PlanFree(m_forward);
    if (m_inverse) FFTWMT::instance().PlanFree(m_inverse);
    m_forward = m_inverse = nullptr;
    free_sample_buffer(m_time);
    free_sample_buffer(m_output);
    free_sample_buffer(m_referenceSpectrum);
    free_sample_buffer(m_signalSpectrum);
    m_time = m_output = m_referenceSpectrum = m_signalSpectrum = nullptr;
}

bool MatchedFilter::prepareReference() {
    // Everything is released and the sizes reset first, so a failure leaves the filter not ready.
    freeBuffers();
    m_length = 0;
    m_fftSize = 0;
    m_energy = 1.0f;
    if (!has_float_samples(m_reference) || m_reference->length > kMaxBlockSamples) return false;
    const int N = static_cast<int>(m_reference->length);
    const int M = 2 * N;
    m_time = alloc_fft_buffer(M);
    m_output = alloc_fft_buffer(M);
    m_referenceSpectrum = alloc_fft_buffer(M);
    m_signalSpectrum = alloc_fft_buffer(M);
    if (m_time && m_output && m_referenceSpectrum && m_signalSpectrum) {
        // -1 is the forward and +1 the inverse transform; both plans work from m_time into
        // m_output, so every step stages its input in m_time.
        m_forward = FFTWMT::instance().PlanCreate(M, m_time, m_output, -1);
        m_inverse = FFTWMT::instance().PlanCreate(M, m_time, m_output, +1);
    }
    if (!m_forward || !m_inverse) {
        freeBuffers();
        return false;
    }
    m_length = N;
    m_fftSize = M;
    const TYPECPX* r = m_reference->cpx();
    float energy = 0.0f;
    for (int i = 0; i < N; i++) {
        m_time[i] = r[i];
        energy += r[i].re * r[i].re + r[i].im * r[i].im;
    }
    // A near-zero energy is replaced by 1 so that peak never divides by it.
    m_energy = energy < 1e-6f ? 1.0f : energy;
    // The second N samples are zero, so the N usable lags of each block's circular correlation do
    // not wrap.
    memset(m_time + N, 0, sizeof(TYPECPX) * static_cast<size_t>(N));
    fftwf_execute(m_forward);
    // conj(FFT of the padded reference) / 2N: the inverse FFT of a product
    // with it is the correlation itself.
    const double scale = 1.0 / M;
    for (int k = 0; k < M; k++)
        m_referenceSpectrum[k] = {static_cast<float>(m_output[k].re * scale),
                                  static_cast<float>(m_output[k].im * -scale)};
    return true;
}

int MatchedFilter::frequencyBins(float maxOffsetHz, double signalRate) const {
    if (!isReady()) return -1;
    // For rate 48000 and N = 1000, h = 48000 / 2000 / 2 = 12, so maxOffsetHz 300 gives 25 + 1 = 26
    // bins.
    const float h = static_cast<float>(signalRate / m_fftSize / 2.0);
    if (!(h > 0.0f) || !std::isfinite(h)) return -1;
    const float bins = std::fabs(maxOffsetHz) / h;
    int n = 0;
    truncateToInteger(bins, &n);
    if (std::isnan(bins)) return -1;
    // INT32_MAX is returned as is so that adding 1 cannot overflow.
    return n == INT32_MAX ? n : n + 1;
}

bool MatchedFilter::resampleReference(uint64_t signalRate) {
    const uint64_t referenceRate = m_reference->sampleRate;
    const double rate = static_cast<double>(signalRate) / static_cast<double>(referenceRate);
    const double expected = static_cast<double>(m_length) * rate;
    if (!(expected < static_cast<double>(kMaxBlockSamples))) return false;
    // The reference goes through in pieces, each with room for all it can
    // give, so that the output buffer is never overrun.
    const uint32_t piece = static_cast<uint32_t>(std::max(1.0, std::min<double>(m_length, std::floor(4096.0 / rate))));
    // That piece's 4096 outputs get 4 x 2 + 64 more samples of slack, 4168 in all.
    const uint64_t perPiece = static_cast<uint64_t>(std::ceil(piece * rate) + 4 * std::ceil(rate)) + 64;
    const uint64_t capacity = static_cast<uint64_t>(expected) + 32 + perPiece;
    if (capacity > kMaxBlockSamples) return false;
    CpxBlockPtr out(new_cpx_block(static_cast<uint32_t>(capacity)));
    if (!out) return false;
    msresamp_crcf q = msresamp_crcf_create(static_cast<float>(rate), 80.0f);
    if (!q) return false;
    auto* src = reinterpret_cast<liquid_float_complex*>(m_reference->cpx());
    auto* dst = reinterpret_cast<liquid_float_complex*>(out->cpx());
    uint64_t made = 0;
    // The loop also stops when less than one piece's room is left in the block.
    for (uint32_t pos = 0; pos < static_cast<uint32_t>(m_length) && made + perPiece <= capacity; pos += piece) {
        const uint32_t n = std::min(piece, static_cast<uint32_t>(m_length) - pos);
        unsigned int written = 0;
        msresamp_crcf_execute(q, src + pos, n, dst + made, &written);
        made += written;
    }
    msresamp_crcf_destroy(q);
    if (made == 0) return false;
    out->length = static_cast<uint32_t>(made);
    out->sampleRate = signalRate;
    out->centerFrequency = m_reference->centerFrequency;
    out->timestamp = m_reference->timestamp;
    m_owned = std::move(out);
    // From here the filter uses its own copy at the signal's rate, so later runs at that rate skip
    // resampling and the caller's reference is no longer read.
    m_reference = m_owned.get();
    return prepareReference();
}

int MatchedFilter::run(const CpxBlock* signal, int freqBins, float thresholdDb, const StopPredicate& stop) {
    m_stopped = false;
    if (!has_float_samples(signal) || !isReady()) return -1;
    if (signal->sampleRate == 0 || m_reference->sampleRate == 0) return -1;
    if (signal->sampleRate != m_reference->sampleRate && !resampleReference(signal->sampleRate)) return -1;
    // Only a pointer to the caller's stop test is kept, and it is cleared before run returns.
    m_stop = stop ? &stop : nullptr;
    m_sinceStopTest = 0;
    const int found =
        freqBins != 0 ? searchFrequency(signal, freqBins, thresholdDb) : searchPositions(signal, thresholdDb);
    m_stop = nullptr;
    return found;
}

bool MatchedFilter::stopNow(uint64_t work) {
    if (m_stopped) return true;
    if (!m_stop) return false;
    m_sinceStopTest += work;
    // In the position search each block charges 2N, so with N = 1000 the stop test is asked every
    // third block.
    if (m_sinceStopTest < kStopPollSamples) return false;
    m_sinceStopTest = 0;
    m_stopped = (*m_stop)();
    return m_stopped;
}

int MatchedFilter::loadBlock(const CpxBlock* signal, int64_t b) {
    const int64_t L = signal->length;
    // Near the end fewer than 2N samples remain; the rest of the buffer is zeroed.
    const int64_t avail = std::min<int64_t>(m_fftSize, L - b);
    memcpy(m_time, signal->cpx() + b, sizeof(TYPECPX) * static_cast<size_t>(avail));
    if (avail < m_fftSize) memset(m_time + avail, 0, sizeof(TYPECPX) * static_cast<size_t>(m_fftSize - avail));
    // Start positions whose N samples lie wholly within the signal.
    return static_cast<int>(std::min<int64_t>(m_length - 1, L - m_length - b));
}

int MatchedFilter::peak(int lastLag, float* level) const {
    float best = -1.0f;
    int index = 0;
    for (int k = 0; k <= lastLag; k++) {
        const float m = m_output[k].re * m_output[k].re + m_output[k].im * m_output[k].im;
        if (m > best) {
            best = m;
            index = k;
        }
    }
    *level = 20.0f * std::log10(std::sqrt(best) / m_energy);
    return index;
}

int MatchedFilter::searchOffset(float* level, float thresholdDb, int lastLag) {
    fftwf_execute(m_forward);
    for (int k = 0; k < m_fftSize; k++) {
        const TYPECPX x = m_output[k], r = m_referenceSpectrum[k];
        // The signal spectrum times the stored conjugate reference spectrum, whose inverse is the
        // correlation at every lag.
        m_time[k] = {x.re * r.re - x.im * r.im, x.re * r.im + x.im * r.re};
    }
    fftwf_execute(m_inverse);
    float best = 0.0f;
    const int index = peak(lastLag, &best);
    // Written as !(>=) so that a NaN level also counts as below the threshold.
    if (!(best >= thresholdDb)) return -1;
    if (level) *level = best;
    return index;
}

int MatchedFilter::searchPositions(const CpxBlock* signal, float thresholdDb) {
    const int64_t L = signal->length;
    int found = 0;
    int64_t b = 0;
    while (b + m_length <= L && !stopNow(static_cast<uint64_t>(m_fftSize))) {
        const int lastLag = loadBlock(signal, b);
        float level = 0.0f;
        const int index = searchOffset(&level, thresholdDb, lastLag);
        if (index < 0) {
            // With no detection the next block starts N later, at the lag after this block's last.
            b += m_length;
            continue;
        }
        m_detections.push_back({b + index, level, 0.0f});
        found++;
        // After a detection the search resumes just past the end of the detected copy.
        b += index + m_length;
    }
    return found;
}

int MatchedFilter::searchFrequency(const CpxBlock* signal, int bins, float thresholdDb) {
    if (bins < 0) return 0;
    const int M = m_fftSize;
    // Shifts beyond half the FFT size repeat shifts already tried.
    const int B = std::min(bins, M / 2);
    const int64_t L = signal->length;
    int found = 0;
    int64_t b = 0;
    while (b + m_length <= L && !stopNow(static_cast<uint64_t>(M))) {
        const int lastLag = loadBlock(signal, b);
        fftwf_execute(m_forward);
        memcpy(m_signalSpectrum, m_output, sizeof(TYPECPX) * static_cast<size_t>(M));
        float bestLevel = -1000.0f;
        int bestIndex = 0;
        int bestShift = 0;
        for (int s = -B; s <= B; s++) {
            if (stopNow(static_cast<uint64_t>(M))) return found;
            // The reference spectrum rotated up by s bins: R[(k - s) mod M].
            const int start = ((-s) % M + M) % M;
            const TYPECPX* S = m_signalSpectrum;
            for (int k = 0, j = start; k < M; k++) {
                const TYPECPX x = S[k], r = m_referenceSpectrum[j];
                m_time[k] = {x.re * r.re - x.im * r.im, x.re * r.im + x.im * r.re};
                if (++j == M) j = 0;
            }
            fftwf_execute(m_inverse);
            float level = 0.0f;
            const int index = peak(lastLag, &level);
            if (level > bestLevel) {
                bestLevel = level;
                bestIndex = index;
                bestShift = s;
            }
        }
        if (!(bestLevel >= thresholdDb)) {
            b += m_length;
            continue;
        }
        // s * rate / 2N in integers, truncated (wide enough for any rate).
        const __int128 hz = static_cast<__int128>(bestShift) * static_cast<__int128>(signal->sampleRate) / M;
        m_detections.push_back({b + bestIndex, bestLevel, static_cast<float>(hz)});
        found++;
        b += bestIndex + m_length;
    }
    return found;
}

bool MatchedFilter::popDetection(MatchedFilterDetection* detection) {
    if (m_popped >= m_detections.size()) return false;
    if (detection) *detection = m_detections[m_popped];
    // Once every detection has been popped the list is emptied, so it does not keep growing across
    // runs.
    if (++m_popped == m_detections.size()) clearDetections();
    return true;
}

void MatchedFilter::clearDetections() {
    m_detections.clear();
    m_popped = 0;
}
