// The down-converter: the halfband tables, the chain chosen for each rate
// and bandwidth, the input limit, streams cut into odd calls, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "dsp/downconvert.h"
#include "dsp/halfbandtables.h"
#include "dsptestsupport.h"

namespace {

std::vector<int> stages(const CDownConvert& dc) {
    std::vector<int> v;
    for (int k = 0; k < dc.GetStageCount(); k++) v.push_back(dc.GetStageTaps(k));
    return v;
}

std::vector<TYPECPX> noise(size_t n, unsigned seed) {
    std::vector<TYPECPX> v(n);
    unsigned s = seed * 2654435761u + 1;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    };
    for (auto& x : v) x = {next(), next()};
    return v;
}

// Runs x through dc in calls whose lengths cycle through `chunks`.
std::vector<TYPECPX> run(CDownConvert& dc, const std::vector<TYPECPX>& x, const std::vector<int>& chunks) {
    std::vector<TYPECPX> out, buf;
    size_t pos = 0;
    for (size_t c = 0; pos < x.size(); c++) {
        const size_t n = std::min<size_t>(static_cast<size_t>(chunks[c % chunks.size()]), x.size() - pos);
        buf.assign(x.begin() + static_cast<long>(pos), x.begin() + static_cast<long>(pos + n));
        const int got = dc.ProcessData(static_cast<int>(n), buf.data(), buf.data());
        if (got > 0) out.insert(out.end(), buf.begin(), buf.begin() + got);
        pos += n;
    }
    return out;
}

// |H(f)| of a real filter at f cycles per sample.
double response(const float* h, int taps, double f) {
    std::complex<double> sum = 0;
    for (int k = 0; k < taps; k++) sum += static_cast<double>(h[k]) * std::polar(1.0, -2 * M_PI * f * k);
    return std::abs(sum);
}

}  // namespace

// Each table against its design: symmetric halfband, flat over [0, r] to
// 0.0001 dB, the band that folds onto it attenuated, and the values the
// stage is known by.
TEST(HalfbandTables, DesignProperties) {
    struct Row {
        int taps;
        double tap0, nextToCentre, alias;
    };
    const Row rows[] = {
        {51, 3.33592538e-06, 0.31538105, 133.0},     {47, -4.52983159e-06, 0.314906746, 138.5},
        {43, 6.76667378e-06, 0.314339191, 137.6},    {39, -1.01750829e-05, 0.313587993, 139.3},
        {35, 1.70177173e-05, 0.312646896, 139.4},    {31, -3.0957337e-05, 0.311409682, 138.6},
        {27, 6.37304256e-05, 0.309777051, 139.2},    {23, -0.00014987652, 0.307546824, 138.4},
        {19, 0.000423665275, 0.304492503, 137.7},    {15, -0.0014422033, 0.300077915, 139.3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.taps);
        const float* h = halfband::table(row.taps);
        ASSERT_NE(h, nullptr);
        const int n = row.taps;
        const int centre = (n - 1) / 2;
        const double r = halfband::passEdge(n);
        double sum = 0;
        for (int j = 0; j < n; j++) {
            EXPECT_EQ(h[j], h[n - 1 - j]) << j;
            if (j % 2 == 1 && j != centre) EXPECT_EQ(h[j], 0.0f) << j;
            sum += h[j];
        }
        EXPECT_EQ(h[centre], 0.5f);
        EXPECT_NEAR(sum, 1.0, 3e-7);
        double flat = 0, leak = 0;
        for (int i = 0; i <= 20000; i++) {
            flat = std::max(flat, std::fabs(20 * std::log10(response(h, n, r * i / 20000.0))));
            leak = std::max(leak, response(h, n, 0.5 - r + r * i / 20000.0));
        }
        EXPECT_LT(flat, 0.0001);
        const double attenuation = -20 * std::log10(leak);
        EXPECT_GE(attenuation, n == 51 ? 133.0 : 137.0);
        EXPECT_LE(attenuation, 140.0);
        EXPECT_NEAR(attenuation, row.alias, 1.5);
        EXPECT_NEAR(h[0], row.tap0, std::fabs(row.tap0) * 0.005);
        EXPECT_NEAR(h[centre - 1], row.nextToCentre, 2e-5);
        EXPECT_EQ(h[centre + 1], h[centre - 1]);
    }
    // The 15-tap table as written.
    const float want15[8] = {-0.0014422033f, 0, 0.0130175129f, 0, -0.0616532788f, 0, 0.300077915f, 0.5f};
    for (int j = 0; j < 8; j++) EXPECT_EQ(halfband::table(15)[j], want15[j]) << j;
    EXPECT_EQ(halfband::table(17), nullptr);
}

// The fixed stages reach their stated leakage over the band that folds back.
TEST(HalfbandTables, FixedStages) {
    using D = CDownConvert::CHalfBand11TapDecimateBy2;
    const float h11[11] = {D::H0, 0, D::H2, 0, D::H4, D::H5, D::H6, 0, D::H8, 0, D::H10};
    const float cic[4] = {0.125f, 0.375f, 0.375f, 0.125f};
    double leak11 = 0, leakCic = 0;
    for (int i = 0; i <= 20000; i++) {
        leak11 = std::max(leak11, response(h11, 11, 0.475 + 0.025 * i / 20000.0));
        leakCic = std::max(leakCic, response(cic, 4, 0.4985 + 0.0015 * i / 20000.0));
    }
    EXPECT_GE(-20 * std::log10(leak11), 141.0);
    EXPECT_GE(-20 * std::log10(leakCic), 139.0);
}

TEST(CDownConvert, ChainForRateAndBandwidth) {
    struct Case {
        float inRate, bandwidth;
        std::vector<int> stages;
        int outRate;
        int maxInput;
    };
    const std::vector<int> cic8 = {4, 4, 4, 4, 4, 4, 4, 4, 11, 11};
    const Case cases[] = {
        // A generic halfband stage behind k cheaper ones sees a 2^k-th of
        // each block, so the limit grows with its position.
        {2048000, 25000, {11, 11, 15, 27}, 128000, 262144},
        {250000, 12500, {19, 27}, 62500, 65536},
        {960000, 10000, {11, 11, 15, 23, 51}, 30000, 262144},
        {10000000, 100, cic8, 9765, -1},
        {40000000, 100, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 11}, 19531, -1},
        {48000, 12000, {}, 48000, -1},
        {16000, 10, {}, 16000, -1},
        {100000, 10000, {27}, 50000, 65536},
        {2400000, 24000, {11, 11, 15, 23, 51}, 75000, 262144},
        {2400000, 6250, {11, 11, 11, 11, 15, 23, 51}, 18750, 65536 << 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inRate) + " " + std::to_string(c.bandwidth));
        CDownConvert dc;
        EXPECT_EQ(dc.SetDataRate(c.inRate, c.bandwidth), c.outRate);
        EXPECT_EQ(stages(dc), c.stages);
        EXPECT_EQ(dc.GetMaxInputLength(), c.maxInput);
        EXPECT_EQ(dc.GetOutputRate(), c.inRate / static_cast<float>(1 << c.stages.size()));
    }
}

// 2.4 Msps to 48 kHz-class chains take whole blocks of the input limit: no
// stage refuses its share, and the output count is the block over 2^k.
TEST(CDownConvert, BlocksOfTheInputLimitPass) {
    for (float bw : {24000.0f, 6250.0f, 12000.0f}) {
        SCOPED_TRACE(bw);
        CDownConvert dc;
        dc.SetDataRate(2400000, bw);
        const int max = dc.GetMaxInputLength();
        ASSERT_GT(max, 0);
        std::vector<TYPECPX> x = noise(static_cast<size_t>(max), 7);
        testing::internal::CaptureStderr();
        int total = 0;
        for (int call = 0; call < 3; call++) total += dc.ProcessData(max, x.data(), x.data());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "");
        EXPECT_EQ(total, 3 * (max >> dc.GetStageCount()));
    }
}

// A block over the limit is refused whole: nothing is written and the stream
// runs on as if the call had not been made.
TEST(CDownConvert, OverlongBlockChangesNothing) {
    const std::vector<TYPECPX> x = noise(65536 * 3, 3);
    CDownConvert a, b;
    for (CDownConvert* dc : {&a, &b}) {
        dc->SetDataRate(250000, 12500);
        dc->SetFrequency(-12000);
    }
    std::vector<TYPECPX> big(65537, TYPECPX{1, 1});
    std::vector<TYPECPX> out(65537, TYPECPX{7, 7});
    testing::internal::CaptureStderr();
    EXPECT_EQ(b.ProcessData(65537, big.data(), out.data()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR REDUCE BUFF LENGTH"), std::string::npos) << err;
    EXPECT_NE(err.find("(65537)"), std::string::npos) << err;
    EXPECT_EQ(out[0].re, 7.0f);
    EXPECT_EQ(big[0].re, 1.0f);
    const auto ya = run(a, x, {65536});
    const auto yb = run(b, x, {65536});
    ASSERT_EQ(ya.size(), yb.size());
    for (size_t i = 0; i < ya.size(); i++) ASSERT_TRUE(ya[i].re == yb[i].re && ya[i].im == yb[i].im) << i;
}

// Calls of odd and of short lengths continue one stream: the same output as
// calls of even lengths, sample for sample, for every kind of stage.
TEST(CDownConvert, OddCallsContinueTheStream) {
    struct Case {
        float inRate, bandwidth;
    };
    const Case chains[] = {{10000000, 100}, {2048000, 25000}, {250000, 12500}, {2400000, 6250}};
    const std::vector<std::vector<int>> patterns = {{1}, {3, 5, 1, 7}, {1001, 2047, 13, 4095}, {65535, 1}};
    const std::vector<TYPECPX> x = noise(65536 * 4, 11);
    for (const Case& c : chains) {
        CDownConvert ref;
        ref.SetDataRate(c.inRate, c.bandwidth);
        ref.SetFrequency(1234.5f);
        const auto want = run(ref, x, {8192});
        ASSERT_EQ(want.size(), x.size() >> ref.GetStageCount());
        for (const auto& p : patterns) {
            SCOPED_TRACE(std::to_string(c.inRate) + " pattern of " + std::to_string(p.size()) + " first " +
                         std::to_string(p[0]));
            CDownConvert dc;
            dc.SetDataRate(c.inRate, c.bandwidth);
            dc.SetFrequency(1234.5f);
            const auto got = run(dc, x, p);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); i++)
                ASSERT_TRUE(got[i].re == want[i].re && got[i].im == want[i].im) << i;
        }
    }
}

TEST(CDownConvert, SamePairKeepsHistoriesOtherPairResets) {
    const std::vector<TYPECPX> x = noise(16384, 5);
    CDownConvert once, twice, rebuilt;
    for (CDownConvert* dc : {&once, &twice, &rebuilt}) dc->SetDataRate(250000, 12500);
    const auto first = run(once, x, {4096});
    run(twice, x, {4096});
    run(rebuilt, x, {4096});
    EXPECT_EQ(twice.SetDataRate(250000, 12500), 62500);
    EXPECT_EQ(rebuilt.SetDataRate(250000, 12000), 62500);
    EXPECT_EQ(rebuilt.SetDataRate(250000, 12500), 62500);
    const auto a = run(once, x, {4096});
    const auto b = run(twice, x, {4096});
    const auto c = run(rebuilt, x, {4096});
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) ASSERT_TRUE(a[i].re == b[i].re && a[i].im == b[i].im) << i;
    // The rebuilt chain starts from zero histories: its first output differs
    // from the running stream, and equals a fresh chain fed the same block
    // up to the oscillator's phase (which survives the rebuild).
    EXPECT_FALSE(a[0].re == c[0].re && a[0].im == c[0].im);
    CDownConvert fresh;
    fresh.SetDataRate(250000, 12500);
    const auto d = run(fresh, x, {4096});
    EXPECT_NEAR(std::abs(std::complex<float>(c[0].re, c[0].im)), std::abs(std::complex<float>(d[0].re, d[0].im)),
                1e-3);
}

// Without stages the converter only mixes and copies; at 0 Hz the samples
// are scaled by the phasor's magnitude: 1, then 0.95, settling at sqrt(0.95).
TEST(CDownConvert, MixOnlyAndPhasorScale) {
    CDownConvert dc;
    EXPECT_EQ(dc.SetDataRate(48000, 12000), 48000);
    dc.SetFrequency(0);
    std::vector<TYPECPX> in(400, TYPECPX{1.0f, 0.0f}), out(400);
    EXPECT_EQ(dc.ProcessData(400, in.data(), out.data()), 400);
    EXPECT_EQ(out[0].re, 1.0f);
    EXPECT_NEAR(out[1].re, 0.95f, 1e-6f);
    EXPECT_EQ(out[1].im, 0.0f);
    EXPECT_NEAR(out[399].re, std::sqrt(0.95f), 1e-5f);
    // A tone at +1 kHz mixed with -1 kHz in two calls stays at 0 Hz (the
    // phase one step behind, as each sample is turned by the advanced
    // phasor), so the second call continues the phase of the first.
    CDownConvert tuned;
    tuned.SetDataRate(48000, 12000);
    tuned.SetFrequency(-1000);
    auto t = tone(1000, 1000.0 / 48000);
    tuned.ProcessData(500, t.data(), t.data());
    tuned.ProcessData(500, t.data() + 500, t.data() + 500);
    const std::complex<float> want = std::polar(std::sqrt(0.95f), static_cast<float>(-2 * M_PI * 1000 / 48000));
    for (int i = 200; i < 1000; i++) {
        EXPECT_NEAR(t[i].re, want.real(), 1e-4f) << i;
        EXPECT_NEAR(t[i].im, want.imag(), 1e-4f) << i;
    }
}

TEST(CDownConvert, BadRatesAndFrequencies) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float inRate, bandwidth;
    };
    const Case refused[] = {{0, 1000}, {-48000, 1000}, {nan, 1000}, {inf, 1000},
                            {48000, 0}, {48000, -5}, {48000, nan}, {48000, inf}};
    for (const Case& c : refused) {
        SCOPED_TRACE(std::to_string(c.inRate) + " " + std::to_string(c.bandwidth));
        CDownConvert dc;
        dc.SetDataRate(250000, 12500);
        testing::internal::CaptureStderr();
        EXPECT_EQ(dc.SetDataRate(c.inRate, c.bandwidth), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(stages(dc), (std::vector<int>{19, 27}));
        testing::internal::CaptureStderr();
        EXPECT_EQ(dc.SetDataRateSimple(c.inRate, c.bandwidth), -1.0f);
        testing::internal::GetCapturedStderr();
    }
    // Huge rates fill the chain and stop; huge bandwidths need no stage.
    CDownConvert huge;
    EXPECT_EQ(huge.SetDataRate(1e30f, 1.0f), std::numeric_limits<int>::max());
    EXPECT_EQ(huge.GetStageCount(), 11);
    EXPECT_EQ(huge.SetDataRate(48000, 1e30f), 48000);
    EXPECT_EQ(huge.GetStageCount(), 0);
    // A frequency that is not finite leaves the oscillator as it was.
    CDownConvert dc;
    dc.SetDataRate(48000, 12000);
    dc.SetFrequency(500);
    testing::internal::CaptureStderr();
    dc.SetFrequency(nan);
    dc.SetFrequency(-inf);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(dc.GetFrequency(), 500.0f);
    std::vector<TYPECPX> x = noise(1000, 1);
    EXPECT_EQ(dc.ProcessData(1000, x.data(), x.data()), 1000);
    for (const TYPECPX& s : x) ASSERT_TRUE(std::isfinite(s.re) && std::isfinite(s.im));
    EXPECT_EQ(dc.ProcessData(0, x.data(), x.data()), 0);
    EXPECT_EQ(dc.ProcessData(-5, x.data(), x.data()), 0);
    EXPECT_EQ(dc.ProcessData(10, nullptr, x.data()), 0);
}

TEST(CDownConvert, SimpleChain) {
    CDownConvert dc;
    EXPECT_EQ(dc.SetDataRateSimple(2048000, 25000), 64000.0f);
    EXPECT_EQ(stages(dc), (std::vector<int>{51, 51, 51, 51, 51}));
    EXPECT_EQ(dc.GetMaxInputLength(), 65536);
    EXPECT_EQ(dc.SetDataRateSimple(2048000, 25000), 64000.0f);
    dc.DeleteFilters();
    EXPECT_EQ(dc.GetStageCount(), 0);
    EXPECT_EQ(dc.GetMaxInputLength(), -1);
}
