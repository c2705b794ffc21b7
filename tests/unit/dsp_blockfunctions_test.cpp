// The small block computations: tone, shift, sample powers, FM demodulation,
// the RMS profile and the carrier-offset estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/fmdemodulator.h"
#include "dsp/offsetestimator.h"
#include "dsp/rmsprofile.h"
#include "dsp/samplepowers.h"
#include "dsp/shiftmixer.h"
#include "dsp/tonegenerator.h"

namespace {

std::vector<TYPECPX> tone(size_t n, double cyclesPerSample, double amp = 1.0) {
    std::vector<TYPECPX> v(n);
    for (size_t i = 0; i < n; i++) {
        const double a = 2 * M_PI * cyclesPerSample * static_cast<double>(i);
        v[i] = {static_cast<float>(amp * std::cos(a)), static_cast<float>(amp * std::sin(a))};
    }
    return v;
}

// Mean phase step in cycles per sample.
double mean_step(const std::vector<TYPECPX>& v, size_t from) {
    double s = 0;
    for (size_t i = from + 1; i < v.size(); i++)
        s += std::arg(std::complex<double>(v[i].re, v[i].im) * std::conj(std::complex<double>(v[i - 1].re, v[i - 1].im)));
    return s / (2 * M_PI * static_cast<double>(v.size() - from - 1));
}

}  // namespace

TEST(ToneGenerator, SamplesAndRefusals) {
    ToneGenerator t;
    std::vector<TYPECPX> x(1000);
    ASSERT_TRUE(t.configure(0.0, 48000, 2.0f, 1.0f));
    t.generate(x.data(), 1000);
    for (const TYPECPX& s : x) ASSERT_TRUE(s.re == 0.0f && s.im == 0.0f);
    ASSERT_TRUE(t.configure(1000.0, 48000, 0.5f, 0.3f));
    t.generate(x.data(), 500);
    t.generate(x.data() + 500, 500);  // the count runs on
    EXPECT_FLOAT_EQ(x[0].re, 0.5f * std::cos(0.3f));
    EXPECT_FLOAT_EQ(x[0].im, 0.5f * std::sin(0.3f));
    const float step = static_cast<float>(1000.0 * 2 * M_PI / 48000);
    EXPECT_FLOAT_EQ(x[777].re, 0.5f * std::cos(777.0f * step + 0.3f));
    EXPECT_NEAR(mean_step(x, 0), 1000.0 / 48000, 1e-6);
    EXPECT_FALSE(t.configure(1000.0, 0.0));
    EXPECT_FALSE(t.configure(NAN, 48000));
    EXPECT_FALSE(t.configure(1000.0, NAN));
    EXPECT_TRUE(t.configure(0.0, 0.0));  // a zero tone needs no rate
}

TEST(ShiftMixer, MovesTheSpectrumUpAndRunsOn) {
    const double fs = 48000;
    for (double f : {1500.0, -7000.0, 0.0}) {
        std::vector<TYPECPX> x = tone(20000, 2000 / fs);
        ShiftMixer m;
        ASSERT_TRUE(m.setFrequency(f, fs));
        m.mix(x.data(), x.data(), 7000);
        m.mix(x.data() + 7000, x.data() + 7000, 13000);
        EXPECT_NEAR(mean_step(x, 0), (2000 + f) / fs, 1e-6) << f;
        // The oscillator's magnitude settles at sqrt(0.95), at 0 Hz too.
        EXPECT_NEAR(std::hypot(x[19999].re, x[19999].im), std::sqrt(0.95), 1e-4) << f;
    }
    ShiftMixer m;
    EXPECT_FALSE(m.setFrequency(100.0, 0.0));
    EXPECT_FALSE(m.setFrequency(NAN, 48000));
    EXPECT_FALSE(m.setFrequency(1e300, 1e-300));
}

TEST(SamplePowers, SquareAndFourthPower) {
    const TYPECPX in[] = {{1, 0}, {0, 1}, {0.5f, -2}, {-3, 0.25f}};
    TYPECPX sq[4], q[4];
    square_samples(in, sq, 4);
    quadric_samples(in, q, 4);
    for (int i = 0; i < 4; i++) {
        const std::complex<double> z(in[i].re, in[i].im), z2 = z * z, z4 = z2 * z2;
        EXPECT_NEAR(sq[i].re, z2.real(), 1e-5) << i;
        EXPECT_NEAR(sq[i].im, z2.imag(), 1e-5) << i;
        EXPECT_NEAR(q[i].re, z4.real(), 1e-4) << i;
        EXPECT_NEAR(q[i].im, z4.imag(), 1e-4) << i;
    }
    // A BPSK carrier squared loses its modulation: doubled frequency, one phase.
    std::vector<TYPECPX> x = tone(1000, 0.01);
    for (size_t i = 0; i < x.size(); i++)
        if ((i / 50) % 2) x[i] = {-x[i].re, -x[i].im};
    square_samples(x.data(), x.data(), 1000);
    EXPECT_NEAR(mean_step(x, 0), 0.02, 1e-6);
}

TEST(FmDemodulator, WrappedNegatedPhaseStep) {
    // value = (phi[n-1] - phi[n]) / 2 pi within (-0.5, 0.5]: a steady tone
    // gives a steady value (no jumps at each turn of its phase).
    for (double f : {0.01, -0.2, 0.37, -0.45}) {
        std::vector<TYPECPX> x = tone(5000, f);
        std::vector<float> y(5000);
        FmDemodulator d;
        d.process(x.data(), y.data(), 2000);
        d.process(x.data() + 2000, y.data() + 2000, 3000);
        EXPECT_EQ(y[0], 0.0f);  // phi[-1] = 0 and phi[0] = 0
        for (size_t i = 1; i < y.size(); i++) ASSERT_NEAR(y[i], -f, 2e-5) << f << " " << i;
    }
    // Half a turn: +0.5 stays, -0.5 becomes +0.5.
    const TYPECPX half[] = {{1, 0}, {-1, 0}, {1, 0}};
    float v[3];
    FmDemodulator d;
    d.process(half, v, 3);
    for (float s : v) EXPECT_GE(s, -0.5f);
    EXPECT_FLOAT_EQ(v[1], 0.5f);
    EXPECT_FLOAT_EQ(v[2], 0.5f);
}

TEST(RmsProfile, EntriesAndLevels) {
    struct Case {
        uint32_t length;
        int64_t window;
        uint32_t entries;
    } cases[] = {{1000, 100, 11}, {1050, 100, 11}, {99, 100, 1}, {0, 100, 1}, {5, 1, 6}, {7, int64_t(1) << 40, 1}};
    for (const Case& c : cases) {
        RmsProfile p;
        ASSERT_TRUE(p.configure(c.window));
        EXPECT_EQ(p.entryCount(c.length), c.entries) << c.length << " " << c.window;
        std::vector<float> out(c.entries + 1, -99.0f);
        std::vector<TYPECPX> x = tone(c.length, 0.1, 0.5);
        p.process(x.data(), c.length, out.data(), c.entries);
        EXPECT_EQ(out[c.entries], -99.0f);  // never past the entries
        // Amplitude 0.5: rms 0.5, 20 log10(2 sqrt 2 0.5) = 3.01 dB.
        const uint32_t full = c.length / std::max<int64_t>(1, std::min<int64_t>(c.window, c.length ? c.length : 1));
        for (uint32_t i = 0; i < std::min(full, c.entries); i++) EXPECT_NEAR(out[i], 3.0103f, 1e-3f) << i;
    }
    // When W divides the length, the last entry has no samples and stays as given.
    RmsProfile p;
    ASSERT_TRUE(p.configure(100));
    std::vector<float> out(11, 0.0f);
    std::vector<TYPECPX> x = tone(1000, 0.1);
    EXPECT_EQ(p.process(x.data(), 1000, out.data(), 11), 10u);
    EXPECT_EQ(out[10], 0.0f);
    // The last, shorter window is measured over its own samples.
    std::vector<TYPECPX> y = tone(1050, 0.1);
    for (size_t i = 1000; i < 1050; i++) y[i] = {0.25f, 0.0f};
    EXPECT_EQ(p.process(y.data(), 1050, out.data(), 11), 11u);
    EXPECT_NEAR(out[10], 20 * std::log10(2 * std::sqrt(2.0) * 0.25), 1e-4);
    // Rates: fs / W as a float; a window below 1 is refused.
    EXPECT_FLOAT_EQ(p.profileRate(48000), 480.0f);
    EXPECT_FLOAT_EQ(p.profileRate(1000), 10.0f);
    EXPECT_FALSE(p.configure(0));
    EXPECT_FALSE(p.configure(-5));
    EXPECT_EQ(p.entryCount(1000), 0u);
}

TEST(OffsetEstimator, FindsTheCarrierOffset) {
    for (double f : {1000.0, -2500.0, 10.0}) {
        std::vector<TYPECPX> x = tone(4800, f / 48000);
        OffsetEstimator e;
        ASSERT_TRUE(e.configure(4800));
        EXPECT_NEAR(e.estimate(x.data(), 4800, 48000), f, 2.0) << f;
    }
    OffsetEstimator e;
    ASSERT_TRUE(e.configure(10));
    std::vector<TYPECPX> x = tone(10, 0.1);
    EXPECT_EQ(e.estimate(x.data(), 1, 48000), 0.0);    // one sample
    EXPECT_EQ(e.estimate(x.data(), 10, 0.0), 0.0);     // no rate: no step
    EXPECT_EQ(e.estimate(x.data(), 10, NAN), 0.0);
    std::vector<TYPECPX> z(10, TYPECPX{0.0f, 0.0f});
    EXPECT_EQ(e.estimate(z.data(), 10, 48000), 0.0);   // no residual to remove
    std::vector<TYPECPX> n(10, TYPECPX{NAN, 1.0f});
    EXPECT_EQ(e.estimate(n.data(), 10, 48000), 0.0);   // not a number: stops at once
    std::vector<TYPECPX> big = tone(11, 0.1);
    EXPECT_EQ(e.estimate(big.data(), 11, 48000), 0.0); // longer than configured
    // A huge rate ends by the halving of its step.
    EXPECT_TRUE(std::isfinite(e.estimate(x.data(), 10, 1.8e19)));
}
