// The fast FIR filter (design, refusals, block counts, redesign between
// blocks) and the AGC (configuration, delay, gains, refusals).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "dsp/agc.h"
#include "dsp/fastfir.h"
#include "dsptestsupport.h"

namespace {

// Tap k of the impulse response behind the filter's frequency response.
std::complex<double> impulseTap(const CFastFIR& f, int k) {
    // Inverse DFT of the stored frequency response: tap k is the sum over all kFFTSize bins of
    // c[j]·e^(+2πijk/N), divided by N.
    std::complex<double> sum = 0;
    const TYPECPX* c = f.Coefficients();
    for (int j = 0; j < CFastFIR::kFFTSize; j++)
        sum += std::complex<double>(c[j].re, c[j].im) * std::polar(1.0, 2 * M_PI * j * k / CFastFIR::kFFTSize);
    return sum / static_cast<double>(CFastFIR::kFFTSize);
}

// Exact comparison, because a refused design must leave every stored coefficient untouched, not
// just close to what it was.
bool sameCoefficients(const CFastFIR& a, const std::vector<TYPECPX>& b) {
    for (int j = 0; j < CFastFIR::kFFTSize; j++)
        if (a.Coefficients()[j].re != b[j].re || a.Coefficients()[j].im != b[j].im) return false;
    return true;
}

// Only the rate and threshold vary between tests; the other arguments are fixed so that filters
// built by different tests, or built twice in one test, get identical settings.
void configureDdc(CAgc& agc, float rate, int threshold = -100) {
    agc.SetParameters(true, false, threshold, 20, 2, 200, rate);
}

}  // namespace

// A new filter has no design and passes nothing.
TEST(CFastFIR, StartsWithoutDesign) {
    CFastFIR f;
    EXPECT_FALSE(f.HasDesign());
    for (int j = 0; j < CFastFIR::kFFTSize; j++) ASSERT_TRUE(f.Coefficients()[j].re == 0 && f.Coefficients()[j].im == 0);
    auto x = tone(4096, 0.01);
    // Prefilled with 5 so that all-zero output proves each sample was written, not just left
    // alone.
    std::vector<TYPECPX> out(4096, TYPECPX{5, 5});
    ASSERT_EQ(f.ProcessData(4096, x.data(), out.data()), 4096);
    for (const TYPECPX& s : out) ASSERT_TRUE(s.re == 0 && s.im == 0);
}

TEST(CFastFIR, DesignAndRefusal) {
    CFastFIR f;
    f.SetupParameters(-6250, 6250, 0, 100000);
    ASSERT_TRUE(f.HasDesign());
    // Tap 1024 is the centre of the response. The band is 12500 Hz wide at 100000 Hz, a fraction
    // of 0.125, and the expected 0.125/4096 is that fraction divided by the transform size.
    const auto centre = impulseTap(f, 1024);
    EXPECT_NEAR(centre.real(), 0.125 / 4096, 1e-10);
    EXPECT_NEAR(centre.imag(), 0.0, 1e-10);
    // Tap 3000 lies far from the centre, so it should be near zero.
    EXPECT_NEAR(std::abs(impulseTap(f, 3000)), 0.0, 1e-10);
    const std::vector<TYPECPX> before(f.Coefficients(), f.Coefficients() + CFastFIR::kFFTSize);

    testing::internal::CaptureStdout();
    // An upper edge of 30000 is above half the 50000 rate (25000), so this design is refused and
    // its values are printed.
    f.SetupParameters(-30000, 30000, 0, 50000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Filter Parameter error\nFLowCut=-30000.000000 FHiCut=30000.000000 SampleRate=50000.000000\n");
    EXPECT_TRUE(sameCoefficients(f, before));
    testing::internal::CaptureStdout();
    // Repeating the same refused values prints nothing the second time.
    f.SetupParameters(-30000, 30000, 0, 50000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Band {
        float lo, hi, offset, rate;
    };
    // Each row is invalid: equal or reversed edges, a zero or negative rate, NaN or infinity, or
    // an offset that pushes an edge past half the rate. For example, 1000 + 23500 = 24500, which
    // is above 24000.
    const Band bad[] = {{100, 100, 0, 48000},   {200, 100, 0, 48000}, {-1000, 1000, 0, 0},
                        {-1000, 1000, 0, -48000}, {nan, 1000, 0, 48000}, {-1000, inf, 0, 48000},
                        {-1000, 1000, nan, 48000}, {-1000, 1000, 0, nan}, {-1000, 1000, 23500, 48000},
                        {-1000, 1000, -23500, 48000}};
    for (const Band& b : bad) {
        SCOPED_TRACE(std::to_string(b.lo) + " " + std::to_string(b.hi) + " " + std::to_string(b.offset) + " " +
                     std::to_string(b.rate));
        testing::internal::CaptureStdout();
        f.SetupParameters(b.lo, b.hi, b.offset, b.rate);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Filter Parameter error"), std::string::npos);
        EXPECT_TRUE(sameCoefficients(f, before));
        // A fresh filter shows that a refusal also never creates a design from nothing.
        CFastFIR fresh;
        testing::internal::CaptureStdout();
        fresh.SetupParameters(b.lo, b.hi, b.offset, b.rate);
        // The captured text is only swallowed here.
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(fresh.HasDesign());
    }
}

TEST(CFastFIR, OutputsInBlocksOf2048) {
    CFastFIR f;
    f.SetupParameters(-6250, 6250, 0, 100000);
    auto x = tone(5048, 0.02);
    std::vector<TYPECPX> out(6144);
    // The inputs accumulate until 2048 are waiting: 1000 + 1000 is too few, and the third call
    // brings 3000, so one block of 2048 is output and 952 stay pending.
    EXPECT_EQ(f.ProcessData(1000, x.data(), out.data()), 0);
    EXPECT_EQ(f.ProcessData(1000, x.data() + 1000, out.data()), 0);
    EXPECT_EQ(f.ProcessData(1000, x.data() + 2000, out.data()), 2048);
    EXPECT_EQ(f.Pending(), 952);
    // 952 + 2048 = 3000 again gives one block, and `out` is overwritten from index 0.
    EXPECT_EQ(f.ProcessData(2048, x.data() + 3000, out.data()), 2048);
    EXPECT_EQ(f.ProcessData(0, x.data(), out.data()), 0);
    // A tone inside the band leaves with its level, 1024 samples late.
    for (int i = 0; i < 2048; i++) {
        // The last block covers inputs 2048..4095 and lags by 1024 samples, so out[0] should equal
        // x[1024].
        const int t = 2048 + i - 1024;
        ASSERT_NEAR(out[i].re, x[t].re, 1e-4f) << i;
        ASSERT_NEAR(out[i].im, x[t].im, 1e-4f) << i;
    }
}

// A new design takes effect from the next block and keeps the waiting inputs.
TEST(CFastFIR, RedesignKeepsWaitingInputs) {
    auto x = tone(4096, 0.05);
    CFastFIR a, b;
    a.SetupParameters(-1000, 1000, 0, 48000);
    b.SetupParameters(-2000, 9000, 0, 48000);
    std::vector<TYPECPX> outA(4096), outB(4096);
    EXPECT_EQ(a.ProcessData(1000, x.data(), outA.data()), 0);
    // The redesign happens while 1000 inputs are waiting; the output must match `b`, which had the
    // new design from the start, bit for bit.
    a.SetupParameters(-2000, 9000, 0, 48000);
    EXPECT_EQ(a.ProcessData(3096, x.data() + 1000, outA.data()), 4096);
    EXPECT_EQ(b.ProcessData(4096, x.data(), outB.data()), 4096);
    for (int i = 0; i < 4096; i++) ASSERT_TRUE(outA[i].re == outB[i].re && outA[i].im == outB[i].im) << i;
}

TEST(CAgc, DerivedValues) {
    struct Case {
        float rate;
        int window, delay;
    };
    // At least one sample each at rates too low for 15 and 18 ms; the
    // products are truncated as doubles (50000 * 0.018 lies just below 900).
    const Case cases[] = {{200000, 2048, 2047}, {500, 9, 7}, {50000, 899, 750}, {136467, 2048, 2047},
                          {10, 1, 1},           {60, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        CAgc agc;
        configureDdc(agc, c.rate);
        EXPECT_EQ(agc.WindowLength(), c.window);
        EXPECT_EQ(agc.DelayLength(), c.delay);
        std::vector<TYPECPX> x = tone(500, 0.1);
        agc.ProcessData(500, x.data(), x.data());
        for (const TYPECPX& s : x) ASSERT_TRUE(std::isfinite(s.re) && std::isfinite(s.im));
    }
    CAgc agc;
    configureDdc(agc, 12500);
    EXPECT_NEAR(agc.FixedGain(), 0.7 * std::pow(10.0, 4.9), 0.1);
    EXPECT_EQ(agc.Knee(), -5.0f);
    // 200 at a rate of 12500 gives 2500 samples, which is 0.2 s.
    EXPECT_EQ(agc.HangTime(), 2500);
    EXPECT_NEAR(agc.ManualGainFactor(), 0.9e-4, 1e-10);
}

// The output lags the input by the delay line; silence gets the fixed gain.
TEST(CAgc, DelayAndSilence) {
    CAgc agc;
    // At 50000 Hz the delay length is 750, so the sample placed at index 500 should come out at
    // index 1250.
    configureDdc(agc, 50000);
    std::vector<TYPECPX> x(2000, TYPECPX{0, 0});
    std::vector<TYPECPX> y(2000, TYPECPX{9, 9});
    agc.ProcessData(500, x.data(), y.data());
    // Silent input gives exactly zero output while the delay line is still empty.
    for (int i = 0; i < 500; i++) ASSERT_TRUE(y[i].re == 0 && y[i].im == 0) << i;
    x[500] = {0.5f, -0.25f};
    agc.ProcessData(1500, x.data() + 500, y.data() + 500);
    for (int i = 500; i < 2000; i++) {
        if (i == 1250) continue;
        ASSERT_TRUE(y[i].re == 0 && y[i].im == 0) << i;
    }
    EXPECT_GT(y[1250].re, 0.0f);
    EXPECT_LT(y[1250].im, 0.0f);
    // The ratio of 0.5 to -0.25 is kept, so both parts are scaled by the same real gain.
    EXPECT_NEAR(y[1250].re / y[1250].im, -2.0f, 1e-5f);
}

TEST(CAgc, ManualGainWhenOff) {
    CAgc agc;
    // With the first argument false, each output is the input times the manual gain factor.
    agc.SetParameters(false, false, -100, 20, 2, 200, 12500);
    auto x = tone(100, 0.1);
    std::vector<TYPECPX> y(100);
    agc.ProcessData(100, x.data(), y.data());
    for (int i = 0; i < 100; i++) {
        ASSERT_FLOAT_EQ(y[i].re, x[i].re * agc.ManualGainFactor()) << i;
        ASSERT_FLOAT_EQ(y[i].im, x[i].im * agc.ManualGainFactor()) << i;
    }
}

// The same values change nothing; another threshold keeps the state; another
// rate resets it; in place gives the same as separate buffers.
TEST(CAgc, ReconfigureAndInPlace) {
    const auto x = tone(3000, 0.013);
    CAgc plain, same, threshold, rate, inPlace;
    for (CAgc* a : {&plain, &same, &threshold, &rate, &inPlace}) configureDdc(*a, 12500);
    std::vector<TYPECPX> yp(3000), ys(3000), yt(3000), yr(3000), yi(x);
    for (int half = 0; half < 2; half++) {
        const int o = half * 1500;
        plain.ProcessData(1500, x.data() + o, yp.data() + o);
        same.ProcessData(1500, x.data() + o, ys.data() + o);
        threshold.ProcessData(1500, x.data() + o, yt.data() + o);
        rate.ProcessData(1500, x.data() + o, yr.data() + o);
        // `yi` starts as a copy of `x` and is processed in place.
        inPlace.ProcessData(1500, yi.data() + o, yi.data() + o);
        // Reconfiguration happens only between the two halves, so the second half shows its
        // effect.
        if (half == 0) {
            configureDdc(same, 12500);
            configureDdc(threshold, 12500, -40);
            configureDdc(rate, 12000);
        }
    }
    for (int i = 0; i < 3000; i++) {
        ASSERT_TRUE(ys[i].re == yp[i].re && ys[i].im == yp[i].im) << i;
        ASSERT_TRUE(yi[i].re == yp[i].re && yi[i].im == yp[i].im) << i;
    }
    // Threshold -40 gives a knee of -2, where -100 gave -5.
    EXPECT_EQ(threshold.Knee(), -2.0f);
    // The delayed tone runs on after a new threshold, the reset line gives
    // zeros for its first delay length.
    EXPECT_NE(yt[1500].re, 0.0f);
    // The delay line was reset by the rate change, so the first DelayLength outputs after it are
    // zero.
    for (int i = 1500; i < 1500 + rate.DelayLength(); i++) ASSERT_TRUE(yr[i].re == 0 && yr[i].im == 0) << i;
}

TEST(CAgc, BadParametersAreRefused) {
    const float bad[] = {0.0f, -12500.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    for (float r : bad) {
        SCOPED_TRACE(r);
        CAgc agc;
        testing::internal::CaptureStderr();
        configureDdc(agc, r);
        // A refused rate must write something to stderr.
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        std::vector<TYPECPX> y(10, TYPECPX{3, 3});
        auto x = tone(10, 0.1);
        agc.ProcessData(10, x.data(), y.data());
        // After a refusal, processing leaves the output buffer untouched.
        EXPECT_EQ(y[0].re, 3.0f);
        // A valid rate of 500 gives delay 7. The following bad rate, and the call with -1 in place
        // of 200, are both refused, so 7 must remain.
        configureDdc(agc, 500);
        testing::internal::CaptureStderr();
        configureDdc(agc, r);
        agc.SetParameters(true, false, -100, 20, 2, -1, 500);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(agc.DelayLength(), 7);
    }
    // Huge rates hold the lengths at their maxima and keep the values finite.
    CAgc agc;
    // A rate near the float maximum must clamp the lengths rather than overflow them.
    agc.SetParameters(true, true, -100, 20, 2, 200, 3e38f);
    EXPECT_EQ(agc.WindowLength(), 2048);
    EXPECT_EQ(agc.DelayLength(), 2047);
    auto x = tone(5000, 0.1);
    agc.ProcessData(5000, x.data(), x.data());
    for (const TYPECPX& s : x) ASSERT_TRUE(std::isfinite(s.re) && std::isfinite(s.im));
    // With a null input the call only has to return.
    agc.ProcessData(10, static_cast<const TYPECPX*>(nullptr), x.data());
}

// Real samples take the same path as complex ones with a zero imaginary part.
TEST(CAgc, RealSamplesFollowTheComplexPath) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        CAgc c, r;
        c.SetParameters(on, true, -100, 20, 2, 200, 8000);
        r.SetParameters(on, true, -100, 20, 2, 200, 8000);
        std::vector<TYPECPX> xc(4000);
        std::vector<float> xr(4000);
        for (int i = 0; i < 4000; i++) {
            // The signal is loud for 1500 samples, then quiet, so the gain has to move during the
            // run.
            const float a = (i < 1500 ? 0.9f : 0.002f) * std::sin(0.07f * static_cast<float>(i));
            xc[i] = {a, 0.0f};
            xr[i] = a;
        }
        c.ProcessData(4000, xc.data(), xc.data());
        // The real path is split into uneven calls of 1234 and 2766 samples; the chunk boundary
        // must not change any sample compared with the single complex call.
        r.ProcessData(1234, xr.data(), xr.data());
        r.ProcessData(2766, xr.data() + 1234, xr.data() + 1234);
        // Exact equality: the real output must match the real part of the complex output.
        for (int i = 0; i < 4000; i++) ASSERT_EQ(xr[i], xc[i].re) << i;
    }
}
