// Power spectrum, autocorrelation and peak search of IQData blocks: the
// computations are the dsp objects'; this file checks the arguments and
// builds the answers.
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "base/numbers.h"
#include "dsp/autocorrelation.h"
#include "dsp/peaksearch.h"
#include "dsp/powerspectrum.h"
#include "js/objects/iqdata.h"
#include "js/scriptvalues.h"

namespace {

// A float array of n values for a result, or null when it cannot be had.
std::unique_ptr<float[]> new_floats(size_t n) { return std::unique_ptr<float[]>(new (std::nothrow) float[n]); }

// Values handed to scripts keep five (or three) decimals, cut towards zero.
double cut5(double v) { return std::trunc(100000.0 * v) / 100000.0; }
// cut3(-0.12345) gives -0.123 and cut5(1.234567) gives 1.23456: trunc moves both signs towards
// zero, so a negative value never rounds down to -0.124.
double cut3(double v) { return std::trunc(1000.0 * v) / 1000.0; }

// Pushes the "peaks" array of the spectrum peaks found over v[0 .. n-1];
// answers whether there are any.
bool push_spectrum_peaks(duk_context* ctx, const std::vector<int>& peaks, const float* v, int n, double start,
                         double step, double unit) {
    // The array is left on top of the stack, above the answer object; the caller stores it under
    // "peaks" after it has used the returned flag.
    duk_push_array(ctx);
    // The same 1/n scaling and dB formula as the "spectrum" array, so a peak's "value" equals the
    // "spectrum" entry at its index.
    const float inv = 1.0f / static_cast<float>(n);
    duk_uarridx_t idx = 0;
    for (int i : peaks) {
        duk_push_object(ctx);
        // With js_getPowerSpectrum's start and step (rate 48000, N 1024: step 46.875, start
        // -23976.5625), bin 512 gives 23.4375 Hz: an offset from the centre frequency, at the
        // middle of the bin.
        const float f = static_cast<float>(i) * static_cast<float>(step) + static_cast<float>(start);
        js::putNumber(ctx, "frequency", cut5(static_cast<float>(f / unit)));
        // The 1e-12 keeps a zero bin finite: 20*log10(1e-12) is -240 dB.
        const float value = static_cast<float>(20.0 * log10(static_cast<double>(v[i] * inv) + 1e-12));
        js::putNumber(ctx, "value", cut5(value));
        js::putNumber(ctx, "index", i);
        // Moves the peak object off the stack into the array at -2 and advances idx, so the peaks
        // are numbered 0, 1, 2... in the order spectrumPeaks gave them.
        duk_put_prop_index(ctx, -2, idx++);
    }
    return !peaks.empty();
}

// What getPowerSpectrum was asked for.
struct SpectrumArgs {
    // The FFT size; 0 means the default of 1024, and values below 1 are refused later.
    int size = 0;
    // At most this many samples are fed to the spectrum; 0 or anything not below the block length
    // means the whole block.
    int64_t maxSamples = 0;
    int channel = 0;
};

// Reads size from argument 0, maxSamples from argument 1 and channel from argument 2, each only
// when that many arguments were passed.
SpectrumArgs read_spectrum_args(duk_context* ctx, duk_idx_t top) {
    SpectrumArgs a;
    a.size = duk_to_int(ctx, 0);
    // duk_to_int turns NaN into 0, so a missing or non-numeric size also becomes 1024; negative
    // sizes are kept and refused later.
    if (a.size == 0) a.size = 1024;
    if (top >= 2) {
        // NaN gives 0 and values beyond the range a bound: each means the whole block.
        truncateToInteger(duk_to_number(ctx, 1), &a.maxSamples);
    }
    a.channel = top > 2 ? duk_to_int(ctx, 2) : 0;
    return a;
}

// The answer's first properties, common to success and failure.
void push_spectrum_head(duk_context* ctx, const SpectrumArgs& a, double rate) {
    // The object stays on the stack: each later put writes into it at -1, or at -2 while an array
    // is pushed above it.
    duk_push_object(ctx);
    js::putString(ctx, "data_type", "power_spectrum");
    js::putNumber(ctx, "fft_size", a.size);
    js::putNumber(ctx, "sample_rate", rate);
    js::putNumber(ctx, "channel", a.channel);
}

// The rest of the answer when no spectrum could be made.
void push_empty_spectrum(duk_context* ctx) {
    // A failed call answers the same keys as a successful one, with empty arrays and neutral
    // numbers, so scripts need not test for missing properties.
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
}

// The level of each bin and what the answer says about the levels.
struct SpectrumLevels {
    // These start values outside the dB range act as sentinels: if every bin is 0, each level is
    // -240, minv becomes -240, maxv stays -200 and maxpos stays -1.
    double minv = 200.0;
    double maxv = -200.0;
    // A sum of dB values, so "average" is the mean of the levels in dB, not the dB of the mean
    // power.
    double sum = 0.0;
    int maxpos = -1;
};

// The values are stored as given, only cut to five decimals; there is no dB conversion and no
// division by n.
void push_cut_array(duk_context* ctx, const char* key, const float* v, int n) {
    duk_push_array(ctx);
    for (int k = 0; k < n; k++) {
        duk_push_number(ctx, cut5(v[k]));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(k));
    }
    duk_put_prop_string(ctx, -2, key);
}

// "spectrum" (the average in dB), "max_hold" and "min_hold".
SpectrumLevels push_spectrum_arrays(duk_context* ctx, const float* avg, const float* maxh, const float* minh, int N) {
    SpectrumLevels l;
    const float invN = 1.0f / static_cast<float>(N);
    duk_push_array(ctx);
    for (int k = 0; k < N; k++) {
        const float s = static_cast<float>(20.0 * log10(static_cast<double>(avg[k] * invN) + 1e-12));
        if (s < l.minv) l.minv = s;
        // The comparison is strict, so a tie keeps the lowest index: levels equal at bins 3 and 7
        // give maxpos 3.
        if (s > l.maxv) {
            l.maxv = s;
            l.maxpos = k;
        }
        l.sum += s;
        duk_push_number(ctx, cut5(s));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(k));
    }
    duk_put_prop_string(ctx, -2, "spectrum");
    push_cut_array(ctx, "max_hold", maxh, N);
    push_cut_array(ctx, "min_hold", minh, N);
    return l;
}

// "frequencies" of the N bins around the centre F, in the unit answered.
double push_frequencies(duk_context* ctx, double F, double rate, int N) {
    // The unit is kHz for a centre below 1 MHz and MHz otherwise: 144.8e6 is answered as 144.8
    // with factor 1000000.
    const double unit = F < 1000000.0 ? 1000.0 : 1000000.0;
    duk_push_array(ctx);
    for (int k = 0; k < N; k++) {
        // Bin 0 sits at F - rate/2 and bin N-1 at F + rate/2 - rate/N; with F 100e6, rate 48000
        // and N 1024, bin 512 is exactly 100e6.
        const double f = F - rate / 2.0 + static_cast<double>(k) * rate / N;
        duk_push_number(ctx, cut5(static_cast<float>(f / unit)));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(k));
    }
    duk_put_prop_string(ctx, -2, "frequencies");
    js::putNumber(ctx, "frequencies_factor_to_Hz", unit);
    // The unit is returned so the peaks can be expressed in the same unit as "frequencies".
    return unit;
}

}  // namespace

bool IQData::powerSpectrum(float* average, float* maxHold, float* minHold, int N, int* iterations,
                           int64_t maxSamples, int channel) {
    // iterations is zeroed first, so a caller sees 0 on every failure path below.
    if (iterations) *iterations = 0;
    if (N < 1 || !m_block || !m_block->samples) return false;
    if (m_block->length < static_cast<uint32_t>(N)) return false;
    TYPECPX* x = channelStart(channel);
    if (!x) return false;
    const uint32_t L = m_block->length;
    // With L = 10000, a maxSamples of 4096 gives 4096, while -5 or 20000 gives 10000.
    const uint64_t limit = (maxSamples > 0 && static_cast<uint64_t>(maxSamples) < L) ? static_cast<uint64_t>(maxSamples) : L;
    // The spectrum object is made on first use and kept on the instance; configure(N) runs on each
    // call, so the size can change between calls.
    if (!m_spectrum) m_spectrum.reset(new (std::nothrow) PowerSpectrum());
    if (!m_spectrum || !m_spectrum->configure(N)) return false;
    const int segments = m_spectrum->process(x, limit, average, maxHold, minHold);
    if (iterations) *iterations = segments;
    return true;
}

// A PeakSearch is made for each call; when it cannot be configured for n, an empty "peaks" array
// is still pushed and the answer is false.
bool IQData::findPeaks(duk_context* ctx, const float* v, int n, double start, double step, double unit) {
    PeakSearch search;
    if (!search.configure(n)) return push_spectrum_peaks(ctx, {}, v, n, start, step, unit);
    return push_spectrum_peaks(ctx, search.spectrumPeaks(v), v, n, start, step, unit);
}

duk_ret_t IQData::js_getPowerSpectrum(duk_context* ctx) {
    duk_idx_t top = duk_get_top(ctx);
    // Called with no arguments, the method answers undefined rather than an answer object.
    if (top == 0) return 0;
    const SpectrumArgs args = read_spectrum_args(ctx, top);
    const int N = args.size;
    const CpxBlock* b = m_block;
    // The rate is read before powerSpectrum, which can replace m_block, and is the rate used for
    // the head, the frequencies and the peaks.
    const double rate = b ? static_cast<double>(b->sampleRate) : 0.0;

    // Sizes below 1 and above the block's length are refused before anything is allocated.
    bool ok = false;
    int iterations = 0;
    std::unique_ptr<float[]> avg, maxh, minh;
    // This repeats powerSpectrum's size checks, so that no arrays are allocated for a size that
    // would be refused.
    if (N >= 1 && b && b->length >= static_cast<uint32_t>(N)) {
        avg = new_floats(static_cast<size_t>(N));
        maxh = new_floats(static_cast<size_t>(N));
        minh = new_floats(static_cast<size_t>(N));
        if (avg && maxh && minh)
            ok = powerSpectrum(avg.get(), maxh.get(), minh.get(), N, &iterations, args.maxSamples, args.channel);
    }
    b = m_block;  // may have been converted to float

    push_spectrum_head(ctx, args, rate);
    if (!ok) {
        push_empty_spectrum(ctx);
        return 1;
    }
    const SpectrumLevels levels = push_spectrum_arrays(ctx, avg.get(), maxh.get(), minh.get(), N);
    const double unit = push_frequencies(ctx, static_cast<double>(b->centerFrequency), rate, N);

    // start is the offset of the middle of bin 0 from the centre: half a bin above -rate/2.
    const double start = rate / (2.0 * N) - rate / 2.0;
    const double step = rate / N;
    bool peaks = false;
    // m_peakSearch is kept on the instance and reconfigured on each call; when configure fails,
    // the empty-list branch still pushes a "peaks" array.
    if (m_peakSearch.configure(N))
        peaks = push_spectrum_peaks(ctx, m_peakSearch.spectrumPeaks(avg.get()), avg.get(), N, start, step, unit);
    else
        peaks = push_spectrum_peaks(ctx, {}, avg.get(), N, start, step, unit);
    // On the stack are the object (-3), the peaks array (-2) and the flag (-1); the flag is stored
    // first, after which the array is at -1 and the object at -2.
    duk_push_boolean(ctx, peaks);
    duk_put_prop_string(ctx, -3, "has_peaks");
    duk_put_prop_string(ctx, -2, "peaks");
    js::putNumber(ctx, "minvalue", levels.minv);
    js::putNumber(ctx, "maxvalue", levels.maxv);
    js::putNumber(ctx, "maxpos", levels.maxpos);
    // N is at least 1 here, because ok requires it.
    js::putNumber(ctx, "average", levels.sum / N);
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
    if (!m_autocorr) m_autocorr.reset(new (std::nothrow) Autocorrelation());
    if (!m_autocorr || !m_autocorr->configure(n)) return false;
    float f = 0.0f;
    // Unlike the spectrum, the autocorrelation always reads the whole block length, with no sample
    // limit.
    const int segments = m_autocorr->process(x, m_block->length, values, &f);
    if (iterations) *iterations = segments;
    if (factor) *factor = f;
    return true;
}

// Uses channel 0 only; on any failure the answer is the number 0, not an object with empty arrays.
duk_ret_t IQData::js_getAC(duk_context* ctx) {
    int n = duk_to_int(ctx, 0);
    int iterations = 0;
    float factor = 0.0f;
    std::unique_ptr<float[]> values;
    bool ok = false;
    if (n >= 1 && m_block && m_block->length >= static_cast<uint32_t>(n)) {
        values = new_floats(static_cast<size_t>(n));
        if (values) ok = autocorrelation(values.get(), n, &iterations, &factor, 0);
    }
    if (!ok) {
        duk_push_int(ctx, 0);
        return 1;
    }
    const float* v = values.get();
    // The time step in microseconds: a sample rate of 48000 gives 20.8333 µs per lag.
    const double timeRes = 1000000.0 / static_cast<double>(m_block->sampleRate);
    duk_push_object(ctx);
    duk_push_string(ctx, "autocorrelation");
    duk_put_prop_string(ctx, -2, "data_type");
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

    duk_push_array(ctx);
    // If the peak search cannot be configured for n, "peaks" is left an empty array.
    if (m_peakSearch.configure(n)) {
        duk_uarridx_t idx = 0;
        for (const PeakSearch::Lag& lag : m_peakSearch.lagPeaks(v)) {
            const int j = lag.index;
            duk_push_object(ctx);
            // At 48000 samples per second, lag 48 gives a time of 1000 µs.
            js::putNumber(ctx, "time", cut3(static_cast<float>(j * timeRes)));
            js::putNumber(ctx, "value", cut3(v[j]));
            js::putNumber(ctx, "index", j);
            duk_put_prop_index(ctx, -2, idx++);
        }
    }
    duk_put_prop_string(ctx, -2, "peaks");
    return 1;
}
