// The pass search over synthetic elevation curves whose crossings and tops
// are known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "satellites/passprediction.h"


namespace {

constexpr int64_t kStart = 63900000000LL * kTicksPerSecond;  // a whole second in 2025
constexpr double S = 1e6;                                  // ticks per second as a double

// A curve made of triangular passes: above the horizon strictly between
// rise and set, with the top in the middle; below it the curve goes on
// falling slowly (2 mrad/s, as far as a satellite goes below the horizon
// within minutes), down to -1 rad.
struct Pass {
    double rise, set;  // seconds after kStart
    double top;        // radians
};
struct Curve {
    std::vector<Pass> list;
    mutable int calls = 0;
    double operator()(int64_t t) const {
        ++calls;
        const double s = static_cast<double>(t - kStart) / S;
        double e = -1.0;
        for (const Pass& p : list) {
            const double mid = (p.rise + p.set) / 2, half = (p.set - p.rise) / 2;
            const double off = std::fabs(s - mid);
            e = std::max(e, off < half ? p.top * (1.0 - off / half) : -0.002 * (off - half));
        }
        return e;
    }
};

int64_t at(double seconds) { return kStart + static_cast<int64_t>(std::llround(seconds * S)); }

}  // namespace

// Rise and set refine to the whole second on the horizon side of the
// crossing: the last second before the rise, the first after the set.
TEST(PassPrediction, RefinedCrossingsAreTheWholeSecondsBesideTheHorizon) {
    struct Case {
        double rise, set;
    } cases[] = {{1000.3, 1500.7}, {2000.0, 2400.0}, {3601.999, 4100.001},
                 // Shorter than the step, between two samples.
                 {700.5, 701.9}, {1000.0, 1060.0}, {5410.2, 5509.9}};
    for (const Case& c : cases) {
        Curve curve{{{c.rise, c.set, 0.8}}};
        auto v = passes::predictPasses(std::cref(curve), kStart, at(3 * 3600), 180);
        ASSERT_EQ(v.size(), 1u) << c.rise;
        const double rise = std::floor(c.rise) == c.rise ? c.rise : std::floor(c.rise);
        const double set = std::ceil(c.set);
        EXPECT_EQ(v[0].aos, at(rise)) << c.rise;
        EXPECT_EQ(v[0].los, at(set)) << c.set;
        EXPECT_LE(curve(v[0].aos), 0.0);
        EXPECT_GT(curve(v[0].aos + kTicksPerSecond), 0.0);
        EXPECT_LE(curve(v[0].los), 0.0);
        EXPECT_NEAR(v[0].maxElevation, 0.8, 0.8 * 0.01 / ((c.set - c.rise) / 2));  // within 0.01 s
    }
}

// A pass that rises in the last step before the end of the window, which
// holds no regular sample, is found; so is one that also sets there.
TEST(PassPrediction, APassRisingInTheLastStepIsFound) {
    Curve under{{{3450.5, 3700, 0.5}}};
    auto v = passes::predictPasses(std::cref(under), kStart, at(3500), 180);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].aos, at(3450));
    EXPECT_EQ(v[0].los, at(3500));
    Curve inside{{{3440, 3480, 0.5}}};
    v = passes::predictPasses(std::cref(inside), kStart, at(3500), 180);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].aos, at(3440));
    EXPECT_EQ(v[0].los, at(3480));
    // A top below the horizon between two samples is no pass.
    Curve low{{{1000, 1060, -0.01}}};
    EXPECT_TRUE(passes::predictPasses(std::cref(low), kStart, at(3500), 180).empty());
}

TEST(PassPrediction, PassesAtTheWindowEdgesAndTheSkipAfterASet) {
    // Under way at the start: rises at the start. Under way at the end: sets
    // at the end, which is never sampled itself.
    Curve edges{{{-100, 400, 0.5}, {3000, 4000, 0.5}}};
    auto v = passes::predictPasses(std::cref(edges), kStart, at(3500), 180);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].aos, kStart);
    EXPECT_EQ(v[1].los, at(3500));

    // The second pass 20 minutes after the first set: found only while it
    // lasts beyond the 30 minutes skipped after that set (the samples are
    // every 180 s from the start: the set is seen at 1260 s).
    Curve shortSecond{{{1000, 1200, 0.5}, {2400, 2700, 0.5}}};
    EXPECT_EQ(passes::predictPasses(std::cref(shortSecond), kStart, at(6000), 180).size(), 1u);
    Curve longSecond{{{1000, 1200, 0.5}, {2400, 3500, 0.5}}};
    auto w = passes::predictPasses(std::cref(longSecond), kStart, at(6000), 180);
    ASSERT_EQ(w.size(), 2u);
    // Refined between the set sample (1260 s) and the first sample after the
    // skip (3060 s): the rise itself lies inside the skipped half hour.
    EXPECT_EQ(w[1].aos, at(2400));
    EXPECT_EQ(w[1].los, at(3500));
}

TEST(PassPrediction, AnElevationOfExactlyZeroNeitherStartsNorEndsAPass) {
    int64_t riseSample = at(540);
    auto flat = [&](int64_t t) { return t < riseSample ? 0.0 : (t < at(1080) ? 0.3 : 0.0); };
    EXPECT_TRUE(passes::predictPasses([](int64_t) { return 0.0; }, kStart, at(7200), 180).empty());
    auto v = passes::predictPasses(flat, kStart, at(1800), 180);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].los, at(1800));  // zero after the pass does not end it
}

TEST(PassPrediction, TheSearchCostIsTheSamplesPlusABoundedRefinement) {
    Curve day;
    for (int k = 0; k < 15; ++k) day.list.push_back({k * 5800.0 + 300.3, k * 5800.0 + 900.6, 0.6});
    auto v = passes::predictPasses(std::cref(day), kStart, at(86400), 180);
    EXPECT_EQ(v.size(), 15u);
    // Two elevations per sample below the horizon; two crossings and a
    // sampled, refined top per pass.
    EXPECT_LT(day.calls, 2 * 86400 / 180 + 15 * (2 * 22 + 64 + 2 * 30));
    EXPECT_TRUE(passes::predictPasses(std::cref(day), kStart, at(86400), 0).empty());
    EXPECT_TRUE(passes::predictPasses(std::cref(day), at(100), kStart, 180).empty());
}

TEST(PassPrediction, MaxElevationFindsTheTopAndAnswersTheStartOfAnEmptyWindow) {
    struct Case {
        double from, to, peak;
    } cases[] = {{0, 600, 123.4}, {0, 600, 5.0}, {0, 600, 595.0}, {100, 160, 159.5}, {0, 7200, 3000}};
    for (const Case& c : cases) {
        auto hill = [&](int64_t t) {
            const double s = static_cast<double>(t - kStart) / S - c.peak;
            return 1.2 - 1e-6 * s * s;
        };
        const double top = passes::maxElevation(hill, at(c.from), at(c.to));
        EXPECT_NEAR(top, 1.2, 1e-6 * 1e-4) << c.peak;  // within 0.01 s of the top
    }
    // Two tops (a long pass of a high orbit): the lower, broad one first,
    // the higher, narrow one later.
    auto humps = [](int64_t t) {
        const double s = static_cast<double>(t - kStart) / S;
        return std::max(0.5 - 1e-8 * (s - 2000) * (s - 2000), 0.9 - 1e-5 * (s - 9000) * (s - 9000));
    };
    EXPECT_NEAR(passes::maxElevation(humps, at(0), at(12 * 3600)), 0.9, 1e-8);
    auto slope = [](int64_t t) { return static_cast<double>(t - kStart) / S * 1e-3; };
    EXPECT_DOUBLE_EQ(passes::maxElevation(slope, at(250), at(250)), 0.25);
    EXPECT_DOUBLE_EQ(passes::maxElevation(slope, at(250), at(200)), 0.25);
}

TEST(PassPrediction, PassDetailsStepsDopplerAndMidpointTimes) {
    // A receding satellite whose range rate grows from 2 km/s: the Doppler
    // shift at 1 GHz is the one at each event's time.
    auto view = [](int64_t t) {
        const double s = static_cast<double>(t - kStart) / S;
        return passes::ViewSample{0.5, 0.25, 1000.0 + 2.0 * s, 2.0 + 0.01 * s};
    };
    auto ev = passes::passDetails(view, kStart, at(600));
    ASSERT_EQ(ev.size(), 511u);
    EXPECT_DOUBLE_EQ(ev[0].dt, 600.0 / 512 / 2);
    EXPECT_EQ(passes::rounded(ev[0].dt), 0.585);
    EXPECT_EQ(ev[0].when, kStart + 585937);
    EXPECT_NEAR(ev[10].doppler, -(2.0 + 0.01 * 10.5 * 600.0 / 512) * 1e12 / 299792458.0, 1e-3);
    EXPECT_NEAR(ev[10].range, 1000e3 + 2000.0 * 11 * 600.0 / 512, 1e-3);
    EXPECT_NEAR(ev[10].azimuth, 0.5 * 180 / M_PI, 1e-12);
    EXPECT_NEAR(ev[510].dt, 600.0 / 512 * 510.5, 1e-9);
    // Short windows are one step long; empty and reversed windows have none.
    EXPECT_EQ(passes::passDetails(view, kStart, at(1.5)).size(), 0u);
    EXPECT_EQ(passes::passDetails(view, kStart, kStart).size(), 0u);
    EXPECT_EQ(passes::passDetails(view, at(10), kStart).size(), 0u);
    EXPECT_EQ(passes::passDetails(view, kStart, at(4)).size(), 1u);
}

TEST(PassPrediction, UtcTextAndUnixMilliseconds) {
    struct Case {
        int64_t unixSeconds;
        const char* text;
    } cases[] = {{0, "01/01/1970 00:00:00 UTC"},
                 {1709647629, "05/03/2024 14:07:09 UTC"},
                 {1709164799, "28/02/2024 23:59:59 UTC"},
                 {1709251199, "29/02/2024 23:59:59 UTC"},
                 {4102444800, "01/01/2100 00:00:00 UTC"}};
    for (const Case& c : cases) {
        const int64_t ticks = kUnixEpochTicks + c.unixSeconds * kTicksPerSecond + 999999;
        EXPECT_EQ(passes::utcText(ticks), c.text);
        EXPECT_DOUBLE_EQ(ticksToUnixMillis(ticks), c.unixSeconds * 1000.0 + 999.999);
    }
    EXPECT_EQ(passes::rounded(1.2349), 1.234);
    EXPECT_EQ(passes::rounded(-0.0004), 0.0);
    EXPECT_TRUE(std::signbit(passes::rounded(-0.0004)));
}
