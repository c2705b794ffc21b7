// Kaiser design helpers and the FFT shift filter: the properties a filter
// must have, and independent references (the library's Bessel function, the
// direct convolution).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/fftshiftfilter.h"
#include "dsp/kaiser.h"

namespace {

using cd = std::complex<double>;

std::vector<TYPECPX> tone(size_t n, double cyclesPerSample, double amp = 1.0, double phase = 0.0) {
    std::vector<TYPECPX> v(n);
    for (size_t i = 0; i < n; i++) {
        double a = 2 * M_PI * cyclesPerSample * static_cast<double>(i) + phase;
        v[i] = {static_cast<float>(amp * std::cos(a)), static_cast<float>(amp * std::sin(a))};
    }
    return v;
}

std::vector<TYPECPX> noise(size_t n, unsigned seed) {
    std::vector<TYPECPX> v(n);
    srand(seed);
    for (auto& s : v) s = {static_cast<float>(rand()) / RAND_MAX - 0.5f, static_cast<float>(rand()) / RAND_MAX - 0.5f};
    return v;
}

// Pushes everything in chunks of `chunk` and pops all output.
std::vector<TYPECPX> run(FFTShiftFilter& f, std::vector<TYPECPX> in, size_t chunk) {
    std::vector<TYPECPX> out;
    std::vector<TYPECPX> buf(65536);
    for (size_t p = 0; p < in.size(); p += chunk) {
        uint32_t c = static_cast<uint32_t>(std::min(chunk, in.size() - p));
        EXPECT_GE(f.pushSamples(in.data() + p, c), 0);
        int n = f.popSamples(buf.data(), 0);
        out.insert(out.end(), buf.begin(), buf.begin() + std::max(n, 0));
    }
    return out;
}

double power(const std::vector<TYPECPX>& v, size_t from) {
    double s = 0;
    for (size_t i = from; i < v.size(); i++) s += v[i].re * v[i].re + v[i].im * v[i].im;
    return s / static_cast<double>(v.size() - from);
}

}  // namespace

TEST(KaiserDesign, BesselMatchesLibrary) {
    for (double x : {0.0, 0.5, 1.0, 2.5, 3.7, 3.75, 5.0, 10.0, 16.0303, -4.0}) {
        double ref = std::cyl_bessel_i(0.0, std::fabs(x));
        EXPECT_NEAR(bessel_i0(x) / ref, 1.0, 2e-7) << x;
        EXPECT_NEAR(bessel_i0f(static_cast<float>(x)) / ref, 1.0, 2e-6) << x;
    }
}

namespace {

// |H(f)| of real taps at the frequency f (Hz at the rate fs).
template <typename T>
double gainAt(const T* taps, int n, double fs, double f) {
    cd acc = 0;
    for (int i = 0; i < n; i++) acc += static_cast<double>(taps[i]) * std::polar(1.0, -2 * M_PI * f * i / fs);
    return std::abs(acc);
}

struct BandCase {
    const char* what;
    int M;
    double fs, fl, fh, A;
};

// The design's window has the shape parameter pi * 0.1102 * (A - 8.7), wider
// than the textbook Kaiser window for A dB: it is the textbook one for
// Aw = pi * (A - 8.7) + 8.7 dB. Kaiser's estimate of the transition width (Hz)
// of 2M + 1 taps for Aw: the order 2M = (Aw - 7.95) / (2.285 * dw).
double transitionWidth(const BandCase& c) {
    const double aw = M_PI * (c.A - 8.7) + 8.7;
    return (aw - 7.95) / (2.285 * 2 * c.M) / (2 * M_PI) * c.fs;
}

}  // namespace

// What a filter designer asks of the taps: linear phase (symmetric taps),
// unit gain across the pass band, the stop bands down by the attenuation
// asked for, and half the amplitude at the band edges, whatever the band and
// the rate.
TEST(KaiserDesign, BandPassMeetsItsBandsAndAttenuation) {
    const BandCase cases[] = {
        {"audio band-pass", 64, 48000, 3000, 9000, 55},
        {"low-pass at a relative rate", 32, 1.0, 0.0, 0.15, 55},
        {"band at 2 MS/s, 70 dB", 128, 2e6, 200000, 600000, 70},
        {"wide band, 40 dB", 48, 250000, 20000, 100000, 40},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.what);
        int nf = 0, nd = 0;
        float* tf = kaiser_bandpass_tapsf(c.M, &nf, static_cast<float>(c.fs), static_cast<float>(c.fl),
                                          static_cast<float>(c.fh), static_cast<float>(c.A));
        double* td = kaiser_bandpass_taps(c.M, &nd, c.fs, c.fl, c.fh, c.A);
        ASSERT_TRUE(tf && td);
        ASSERT_EQ(nf, 2 * c.M + 1);
        ASSERT_EQ(nd, 2 * c.M + 1);
        double peak = 0;
        for (int i = 0; i < nd; i++) {
            EXPECT_NEAR(td[i], td[nd - 1 - i], 1e-12) << "tap " << i;
            EXPECT_FLOAT_EQ(tf[i], tf[nf - 1 - i]) << "tap " << i;
            peak = std::max(peak, std::fabs(td[i]));
        }
        // The single-precision taps are the double ones rounded.
        for (int i = 0; i < nd; i++) EXPECT_NEAR(tf[i], td[i], 2e-6 * std::max(1.0, peak)) << "tap " << i;

        const double ripple = std::pow(10.0, -c.A / 20);  // A dB down
        const double half = 0.6 * transitionWidth(c);     // a little more than half the transition band
        double worstPass = 0, worstStop = 0;
        int passPoints = 0, stopPoints = 0;
        for (int k = 0; k <= 2000; k++) {
            const double f = c.fs / 2 * k / 2000;
            const bool pass = f >= (c.fl > 0 ? c.fl + half : 0.0) && f <= c.fh - half;
            const bool stop = (c.fl > 0 && f <= c.fl - half) || f >= c.fh + half;
            const double g = gainAt(td, nd, c.fs, f);
            if (pass) {
                worstPass = std::max(worstPass, std::fabs(g - 1));
                passPoints++;
            }
            if (stop) {
                worstStop = std::max(worstStop, g);
                stopPoints++;
            }
            if (pass || stop) EXPECT_NEAR(gainAt(tf, nf, c.fs, f), g, ripple / 10) << f;
        }
        ASSERT_GT(passPoints, 50);
        ASSERT_GT(stopPoints, 50);
        EXPECT_LT(worstPass, ripple) << "pass-band ripple";
        EXPECT_LT(worstStop, ripple) << "stop band only " << -20 * std::log10(worstStop) << " dB down";
        // At each edge of the band the response is half way.
        if (c.fl > 0) EXPECT_NEAR(gainAt(td, nd, c.fs, c.fl), 0.5, 0.02) << "lower edge";
        EXPECT_NEAR(gainAt(td, nd, c.fs, c.fh), 0.5, 0.02) << "upper edge";
        free(tf);
        free(td);
    }
    int n = 0;
    EXPECT_EQ(kaiser_bandpass_tapsf(-1, &n, 1, 0, 0.25f, 55), nullptr);
    EXPECT_EQ(kaiser_bandpass_taps(-1, &n, 1, 0, 0.25, 55), nullptr);
}

TEST(FFTShiftFilter, BlockAccounting) {
    FFTShiftFilter f;
    f.initLowPass(32768, 32768, 2048, 0.25f);
    ASSERT_TRUE(f.isReady());
    EXPECT_EQ(f.tapsCount(), 513);
    std::vector<TYPECPX> x = noise(32768, 1);
    EXPECT_EQ(f.pushSamples(x.data(), 1000), 0);  // under one FFT: nothing yet
    EXPECT_EQ(f.samplesToNextBlock(), 1048);
    std::vector<TYPECPX> out(40000);
    EXPECT_EQ(f.popSamples(out.data(), 0), 0);
    EXPECT_EQ(f.popSamples(out.data(), 1), -1);

    FFTShiftFilter g;
    g.initLowPass(32768, 32768, 2048, 0.25f);
    EXPECT_EQ(g.pushSamples(x.data(), 32768), 21 * 1536);
    EXPECT_EQ(g.outputCount(), 32256);
    EXPECT_EQ(g.samplesToNextBlock(), 2048 - 512);
    EXPECT_EQ(g.popSamples(out.data(), 40000), -1);  // refused, nothing taken
    EXPECT_EQ(g.outputCount(), 32256);
    EXPECT_EQ(g.popSamples(out.data(), 100), 100);
    EXPECT_EQ(g.outputCount(), 32156);
    // A push that does not fit is refused whole.
    FFTShiftFilter h;
    h.initLowPass(100, 100, 2048, 0.25f);
    std::vector<TYPECPX> big(5000);
    EXPECT_EQ(h.pushSamples(big.data(), 5000), -1);
}

// Overlap-save is a linear convolution: with taps of the caller (any, here
// random ones) the output is the direct convolution of the input with them,
// scaled by the FFT size (the caller's taps carry the 1/N of the inverse
// transform), sample for sample across the block boundaries.
TEST(FFTShiftFilter, OutputIsTheDirectConvolution) {
    const int fftSize = 256;
    for (int nt : {1, 17, 65, 200}) {
        SCOPED_TRACE(nt);
        std::vector<float> taps(nt);
        srand(11 + nt);
        for (float& t : taps) t = static_cast<float>(rand()) / RAND_MAX - 0.5f;
        FFTShiftFilter f;
        f.initWithTaps(taps.data(), nt, 4096, 4096, fftSize);
        ASSERT_TRUE(f.isReady());
        EXPECT_EQ(f.tapsCount(), nt);
        std::vector<TYPECPX> x = noise(3000, 7);
        std::vector<TYPECPX> y = run(f, x, 3000);
        // Every whole block gives fftSize - nt + 1 outputs.
        const size_t perBlock = static_cast<size_t>(fftSize - nt + 1);
        ASSERT_EQ(y.size() % perBlock, 0u);
        ASSERT_GT(y.size(), 2000u);
        for (size_t k = 0; k < y.size(); k++) {
            cd acc = 0;
            for (int m = 0; m < nt; m++)
                acc += static_cast<double>(taps[m]) * cd(x[k + nt - 1 - m].re, x[k + nt - 1 - m].im);
            acc *= fftSize;
            ASSERT_NEAR(y[k].re, acc.real(), 2e-4 * nt) << k;
            ASSERT_NEAR(y[k].im, acc.imag(), 2e-4 * nt) << k;
        }
    }
}

// The low-pass of a relative bandwidth passes tones inside half of it on
// either side at unit gain, halves a tone at the edge, and takes those well
// outside more than 50 dB down.
TEST(FFTShiftFilter, LowPassPassesItsBandAndStopsTheRest) {
    const float bw = 0.3f;  // two-sided: the edges at +-0.15 of the rate
    struct Case {
        double f;  // cycles per sample
        double lo, hi;  // expected amplitude range
    } cases[] = {
        {0.0, 0.99, 1.01}, {0.05, 0.99, 1.01}, {-0.1, 0.99, 1.01},
        {0.15, 0.45, 0.55}, {-0.15, 0.45, 0.55},
        {0.25, 0.0, 3e-3}, {-0.3, 0.0, 3e-3}, {0.45, 0.0, 3e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        FFTShiftFilter f;
        f.initLowPass(32768, 32768, 2048, bw);
        std::vector<TYPECPX> y = run(f, tone(20000, c.f), 4096);
        ASSERT_GT(y.size(), 10000u);
        const double amplitude = std::sqrt(power(y, 0));
        EXPECT_GE(amplitude, c.lo);
        EXPECT_LE(amplitude, c.hi);
    }
}

TEST(FFTShiftFilter, ChunkingDoesNotChangeTheStream) {
    std::vector<TYPECPX> x = noise(20000, 3);
    for (double shift : {0.0, 12345.0}) {
        FFTShiftFilter a, b;
        a.initLowPass(32768, 32768, 2048, 0.2f);
        b.initLowPass(32768, 32768, 2048, 0.2f);
        a.setShift(shift, 1e6);
        b.setShift(shift, 1e6);
        std::vector<TYPECPX> ya = run(a, x, 20000);
        std::vector<TYPECPX> yb = run(b, x, 777);
        ASSERT_EQ(ya.size(), yb.size());
        for (size_t i = 0; i < ya.size(); i++) {
            ASSERT_NEAR(ya[i].re, yb[i].re, 1e-5) << i;
            ASSERT_NEAR(ya[i].im, yb[i].im, 1e-5) << i;
        }
    }
}

TEST(FFTShiftFilter, ShiftMovesTheBandToZero) {
    const double fs = 1e6;
    // Tone at +200 kHz and one at -300 kHz; shift 200 kHz, pass band 0.1 (+-50 kHz).
    std::vector<TYPECPX> x = tone(40000, 200000 / fs, 0.5);
    std::vector<TYPECPX> y2 = tone(40000, -300000 / fs, 0.5);
    for (size_t i = 0; i < x.size(); i++) x[i] = {x[i].re + y2[i].re, x[i].im + y2[i].im};
    FFTShiftFilter f;
    f.initLowPass(32768, 32768, 2048, 0.1f);
    f.setShift(200000, fs);
    EXPECT_FLOAT_EQ(f.getShift(), 200000.0f);
    std::vector<TYPECPX> y = run(f, x, 8192);
    // What is left is the first tone at DC, at the NCO's settled amplitude
    // (|z|^2 settles at 0.95).
    const double p = power(y, 4096);
    EXPECT_NEAR(p, 0.25 * 0.95, 0.02);
    double maxStep = 0;
    for (size_t i = 4097; i < y.size(); i++)
        maxStep = std::max(maxStep, static_cast<double>(std::hypot(y[i].re - y[i - 1].re, y[i].im - y[i - 1].im)));
    EXPECT_LT(maxStep, 1e-3);  // a constant: no rotation left

    // Without the shift both tones are outside the pass band.
    FFTShiftFilter g;
    g.initLowPass(32768, 32768, 2048, 0.1f);
    EXPECT_LT(power(run(g, x, 8192), 4096), 0.5 * 1e-5);  // better than 50 dB down
}

TEST(FFTShiftFilter, ShiftRules) {
    FFTShiftFilter f;
    f.initLowPass(4096, 4096, 256, 0.5f);
    f.setShift(0.5, 1e6);
    EXPECT_FLOAT_EQ(f.getShift(), 0.0f);  // below 1 Hz: no shift
    std::vector<TYPECPX> one(300, TYPECPX{1.0f, 0.0f});
    std::vector<TYPECPX> in = one;
    f.pushSamples(in.data(), 300);
    EXPECT_FLOAT_EQ(in[299].re, 1.0f);  // not mixed

    // Setting the same shift again keeps the phase; a new one restarts it.
    FFTShiftFilter a, b;
    a.initLowPass(4096, 4096, 256, 0.5f);
    b.initLowPass(4096, 4096, 256, 0.5f);
    a.setShift(1000, 48000);
    b.setShift(1000, 48000);
    std::vector<TYPECPX> x1 = one, x2 = one;
    a.pushSamples(x1.data(), 100);
    b.pushSamples(x2.data(), 100);
    a.setShift(1000.4, 48000);  // within 1 Hz of the running shift
    std::vector<TYPECPX> y1 = one, y2 = one;
    a.pushSamples(y1.data(), 10);
    b.pushSamples(y2.data(), 10);
    EXPECT_FLOAT_EQ(y1[0].re, y2[0].re);
    EXPECT_FLOAT_EQ(y1[0].im, y2[0].im);
    EXPECT_NE(y1[0].im, 0.0f);
    a.setShift(2000, 48000);
    std::vector<TYPECPX> z = one;
    a.pushSamples(z.data(), 2);
    EXPECT_FLOAT_EQ(z[0].re, 1.0f);  // restarted at 1+0j
    EXPECT_FLOAT_EQ(z[0].im, 0.0f);
    a.resetShift();
    EXPECT_FLOAT_EQ(a.getShift(), 0.0f);
}

TEST(FFTShiftFilter, SetBandwidthAndCallerTaps) {
    FFTShiftFilter f;
    f.initLowPass(4096, 4096, 256, 0.5f);
    std::vector<TYPECPX> x = noise(1000, 5);
    f.pushSamples(x.data(), 1000);
    ASSERT_GT(f.outputCount(), 0);
    f.setBandwidth(0.5005);  // within 0.001: nothing happens
    EXPECT_GT(f.outputCount(), 0);
    EXPECT_FLOAT_EQ(f.getBandwidth(), 0.5f);
    f.setBandwidth(0.2);
    EXPECT_EQ(f.outputCount(), 0);
    EXPECT_FLOAT_EQ(f.getBandwidth(), 0.2f);

    // Caller taps are used as given: a single tap of 1/N is the identity.
    FFTShiftFilter id;
    const float tap = 1.0f / 256;
    id.initWithTaps(&tap, 1, 4096, 4096, 256);
    EXPECT_FLOAT_EQ(id.getBandwidth(), -1.0f);
    std::vector<TYPECPX> y = run(id, x, 1000);
    ASSERT_EQ(y.size(), 768u);  // three whole blocks of 256
    for (size_t i = 0; i < y.size(); i++) ASSERT_NEAR(y[i].re, x[i].re, 1e-6);
    std::vector<int16_t> pairs = {16384, -16384, 32767, 0};
    FFTShiftFilter c;
    c.initWithTaps(&tap, 1, 4096, 4096, 2);
    std::vector<TYPECPX> o(2);
    // FFT of 2 with one tap: every pushed pair comes out scaled by 1/2 of
    // 1/fullScale (the tap carries the 1/N of the inverse FFT's size 256).
    EXPECT_EQ(c.pushCS16(pairs.data(), 2, 32768), 2);
    EXPECT_EQ(c.popSamples(o.data(), 2), 2);
    EXPECT_NEAR(o[0].re, 0.5 * 2 / 256.0, 1e-6);
    EXPECT_NEAR(o[0].im, -0.5 * 2 / 256.0, 1e-6);
}

TEST(FFTShiftFilter, BuffersKeepTheStreamAcrossPushAndPopPatterns) {
    // Pushes of changing sizes (up to the largest allowed) and pops of a few
    // samples at a time make both buffers wrap their offsets many times; the
    // output stays, bit for bit, that of one push of everything.
    std::vector<TYPECPX> x = noise(60000, 9);
    FFTShiftFilter whole;
    whole.initLowPass(60000, 60000, 512, 0.3f);
    std::vector<TYPECPX> want = run(whole, x, 60000);
    ASSERT_GT(want.size(), 50000u);

    FFTShiftFilter f;
    f.initLowPass(3000, 3000, 512, 0.3f);
    std::vector<TYPECPX> got, buf(8000);
    const uint32_t sizes[] = {3000, 1, 511, 2999, 7, 1500};
    const uint32_t pops[] = {100, 1, 2500, 333};
    size_t p = 0, k = 0;
    int refusals = 0;
    while (p < x.size()) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(sizes[k % 6], x.size() - p));
        std::vector<TYPECPX> chunk(x.begin() + p, x.begin() + p + n);
        const int r = (k % 2) ? f.pushSamplesCopy(chunk.data(), n) : f.pushSamples(chunk.data(), n);
        if (r < 0) {
            // Refused whole: drain the output, let the waiting input through
            // (an empty push processes what fits), then the same chunk again.
            ASSERT_LT(++refusals, 1000) << "the filter never takes the chunk";
            const int m = f.popSamples(buf.data(), 0);
            got.insert(got.end(), buf.begin(), buf.begin() + m);
            f.pushSamples(chunk.data(), 0);
            continue;
        }
        p += n;
        const uint32_t want_pop = pops[k % 4];
        if (f.outputCount() >= static_cast<int>(want_pop)) {
            ASSERT_EQ(f.popSamples(buf.data(), want_pop), static_cast<int>(want_pop));
            got.insert(got.end(), buf.begin(), buf.begin() + want_pop);
        }
        k++;
    }
    const int m = f.popSamples(buf.data(), 0);
    got.insert(got.end(), buf.begin(), buf.begin() + m);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(memcmp(got.data(), want.data(), sizeof(TYPECPX) * want.size()), 0);
}

TEST(FFTShiftFilter, PushCopyLeavesTheCallersSamples) {
    std::vector<TYPECPX> x = noise(5000, 4);
    FFTShiftFilter a, b;
    a.initLowPass(8192, 8192, 1024, 0.2f);
    b.initLowPass(8192, 8192, 1024, 0.2f);
    a.setShift(3000, 48000);
    b.setShift(3000, 48000);
    std::vector<TYPECPX> mixed = x, kept = x;
    a.pushSamples(mixed.data(), 5000);
    b.pushSamplesCopy(kept.data(), 5000);
    EXPECT_EQ(memcmp(kept.data(), x.data(), sizeof(TYPECPX) * x.size()), 0);
    EXPECT_NE(memcmp(mixed.data(), x.data(), sizeof(TYPECPX) * x.size()), 0);
    std::vector<TYPECPX> ya(8192), yb(8192);
    const int na = a.popSamples(ya.data(), 0), nb = b.popSamples(yb.data(), 0);
    ASSERT_EQ(na, nb);
    ASSERT_GT(na, 0);
    EXPECT_EQ(memcmp(ya.data(), yb.data(), sizeof(TYPECPX) * na), 0);
}
