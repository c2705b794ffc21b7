// The fractional resampler: its kernel, output counts, the stream across
// calls, and what it does with bad calls.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/blockresampler.h"
#include "dsp/fractresampler.h"

namespace {

std::vector<TYPECPX> ramp(size_t n) {
    std::vector<TYPECPX> v(n);
    for (size_t i = 0; i < n; i++) v[i] = {static_cast<float>(i % 97) - 48.0f, static_cast<float>(i % 31)};
    return v;
}

// Runs calls of `chunk` inputs at `rate`; answers every output in order.
std::vector<TYPECPX> resample_all(CFractResampler& r, const std::vector<TYPECPX>& x, uint32_t chunk, float rate,
                                  std::vector<int>* counts = nullptr) {
    std::vector<TYPECPX> out, buf(static_cast<size_t>(chunk / rate) + 16);
    for (size_t p = 0; p < x.size(); p += chunk) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, x.size() - p));
        int made = r.Resample(n, rate, x.data() + p, buf.data());
        if (counts) counts->push_back(made);
        out.insert(out.end(), buf.begin(), buf.begin() + made);
    }
    return out;
}

}  // namespace

TEST(CFractResampler, KernelTable) {
    CFractResampler r;
    ASSERT_TRUE(r.Init(100));
    const float* t = r.table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[57000], 1.0f);
    // A zero crossing at every whole input sample, symmetric about the centre,
    // and the window's zero at the ends.
    for (int k = 1; k <= 19; k++) {
        EXPECT_NEAR(t[57000 + 3000 * k], 0.0f, 1e-6f) << k;
        EXPECT_NEAR(t[57000 - 3000 * k], 0.0f, 1e-6f) << k;
    }
    for (int d : {1, 1500, 2999, 40000, 56999}) EXPECT_NEAR(t[57000 + d], t[57000 - d], 1e-6f) << d;
    EXPECT_NEAR(t[0], 0.0f, 1e-4f);
    EXPECT_NEAR(t[114000], 0.0f, 1e-4f);
    // Half a sample off the centre: the windowed sinc(0.5) = 2/pi times w.
    const double w = 0.35875 - 0.48829 * std::cos(2 * M_PI * 58500 / 114000.0) +
                     0.14128 * std::cos(4 * M_PI * 58500 / 114000.0) - 0.01168 * std::cos(6 * M_PI * 58500 / 114000.0);
    EXPECT_NEAR(t[58500], w * 2 / M_PI, 1e-6);
}

TEST(CFractResampler, RateOneCopiesTheInputNineteenSamplesLater) {
    CFractResampler r;
    ASSERT_TRUE(r.Init(1000));
    std::vector<TYPECPX> x = ramp(5000);
    std::vector<int> counts;
    std::vector<TYPECPX> y = resample_all(r, x, 1000, 1.0f, &counts);
    for (int c : counts) EXPECT_EQ(c, 1000);
    ASSERT_EQ(y.size(), x.size());
    for (size_t i = 0; i < 19; i++) EXPECT_NEAR(y[i].re, 0.0f, 1e-4f) << i;
    for (size_t i = 19; i < y.size(); i++) {
        ASSERT_NEAR(y[i].re, x[i - 19].re, 1e-3f) << i;
        ASSERT_NEAR(y[i].im, x[i - 19].im, 1e-3f) << i;
    }
}

TEST(CFractResampler, OutputCountsCarryTheFractionalPosition) {
    struct Case {
        float rate;
        uint32_t chunk;
        std::vector<int> want;  // counts of the first calls
    } cases[] = {
        {3.0f, 10, {4, 3, 3, 4, 3, 3, 4, 3, 3}},
        {2.0f, 10, {5, 5, 5, 5}},
        {0.5f, 10, {20, 20, 20}},
        {2.5f, 7, {3, 3, 3, 3, 2}},  // 0, 2.5, 5 | 7.5, 10, 12.5 | 15, 17.5, 20 | 22.5, 25, 27.5 | 30, 32.5
    };
    for (const Case& c : cases) {
        CFractResampler r;
        ASSERT_TRUE(r.Init(c.chunk));
        std::vector<int> counts;
        resample_all(r, ramp(c.chunk * c.want.size()), c.chunk, c.rate, &counts);
        EXPECT_EQ(counts, c.want) << "rate " << c.rate;
    }
}

TEST(CFractResampler, InitKeepsOrRestartsTheStream) {
    std::vector<TYPECPX> x = ramp(400);
    CFractResampler one;
    ASSERT_TRUE(one.Init(200));
    std::vector<TYPECPX> whole = resample_all(one, x, 200, 1.37f);

    // The same maximum between calls: the stream runs on as if nothing happened.
    CFractResampler two;
    ASSERT_TRUE(two.Init(200));
    std::vector<TYPECPX> a(200), b(200);
    int na = two.Resample(200, 1.37f, x.data(), a.data());
    ASSERT_TRUE(two.Init(200));
    int nb = two.Resample(200, 1.37f, x.data() + 200, b.data());
    ASSERT_EQ(static_cast<size_t>(na + nb), whole.size());
    for (int i = 0; i < nb; i++) EXPECT_EQ(b[i].re, whole[na + i].re) << i;

    // Another maximum: history zeroed and time 0, so the first outputs again
    // come from the zero history (the copy of sample 0 appears at output 19).
    ASSERT_TRUE(two.Init(300));
    EXPECT_EQ(two.time(), 0.0);
    std::vector<TYPECPX> c(300);
    ASSERT_EQ(two.Resample(100, 1.0f, x.data() + 50, c.data()), 100);
    EXPECT_NEAR(c[0].re, 0.0f, 1e-4f);
    EXPECT_NEAR(c[19].re, x[50].re, 1e-3f);
}

TEST(CFractResampler, BadCallsChangeNothingOrAreCut) {
    CFractResampler r;
    std::vector<TYPECPX> x = ramp(100), out(1000);
    // Before Init there is nothing to resample with.
    EXPECT_EQ(r.Resample(10, 1.0f, x.data(), out.data()), 0);
    EXPECT_FALSE(r.Init(0));
    ASSERT_TRUE(r.Init(50));
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.Resample(10, 1.0f, x.data(), nullptr), 0);
    EXPECT_EQ(r.time(), 0.0);
    // Too many inputs: exactly the maximum is consumed and the time moves back by it.
    EXPECT_EQ(r.Resample(100, 2.0f, x.data(), out.data()), 25);
    EXPECT_EQ(r.time(), 0.0);
    // Rates that cannot step: no output and no hang.
    for (float rate : {0.0f, -1.0f, NAN, INFINITY, 1e-30f}) EXPECT_EQ(r.Resample(50, rate, x.data(), out.data()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("int CFractResampler::Resample(uint32_t, float, TYPECPX*, TYPECPX*) pOutBuf == nullptr \n"),
              std::string::npos);
    EXPECT_NE(err.find("int CFractResampler::Resample(uint32_t, float, TYPECPX*, TYPECPX*) input too big "
                       "InLength=100 > 50 \n"),
              std::string::npos);
    // No input: no output, the time and the history unchanged.
    const double t = r.time();
    EXPECT_EQ(r.Resample(0, 0.7f, x.data(), out.data()), 0);
    EXPECT_EQ(r.time(), t);
    // A huge step leaves the stream waiting without an overflowing time.
    EXPECT_EQ(r.Resample(50, 3e38f, x.data(), out.data()), 1);
    EXPECT_EQ(r.Resample(50, 3e38f, x.data(), out.data()), 0);
}

TEST(CFractResampler, OutputRoomIsNeverPassed) {
    // The outputs past maxOut are dropped, but the stream goes on over them:
    // the next call gives what one unlimited stream gives there.
    std::vector<TYPECPX> x = ramp(300);
    CFractResampler full, cut;
    ASSERT_TRUE(full.Init(100));
    ASSERT_TRUE(cut.Init(100));
    std::vector<TYPECPX> want = resample_all(full, x, 100, 0.3f);
    std::vector<TYPECPX> out(400, TYPECPX{12345.0f, 0.0f});
    EXPECT_EQ(cut.Resample(100, 0.3f, x.data(), out.data(), 50), 50);
    EXPECT_EQ(out[50].re, 12345.0f);
    const int n = cut.Resample(100, 0.3f, x.data() + 100, out.data());
    ASSERT_GT(n, 300);
    EXPECT_EQ(out[0].re, want[334].re);  // 0, 0.3, ... : 334 outputs below 100
    EXPECT_EQ(out[n - 1].re, want[334 + n - 1].re);
}

TEST(CFractResampler, RealSamplesFollowTheSameRule) {
    // The real form runs one output at a time with scalar arithmetic; the
    // complex form several side by side: both give the same bits.
    for (float rate : {0.7f, 1.37f, 3.3f, 0.013f, 1.0f}) {
        CFractResampler r;
        ASSERT_TRUE(r.Init(2000));
        std::vector<TYPECPX> x = ramp(2000), y(static_cast<size_t>(2000 / rate) + 16);
        std::vector<float> xr(2000), yr(y.size());
        for (int i = 0; i < 2000; i++) xr[i] = x[i].re;
        const int n = r.Resample(2000u, rate, x.data(), y.data());
        ASSERT_EQ(r.Resample(2000, rate, xr.data(), yr.data()), n) << rate;
        for (int i = 0; i < n; i++) ASSERT_EQ(yr[i], y[i].re) << rate << " " << i;
    }
}

TEST(BlockResampler, SizesAndChunks) {
    // 25,000 samples at 0.5: chunks of 10,000, 10,000 and 5,000 in order,
    // about 12,500 outputs, within the sized capacity.
    std::vector<TYPECPX> x = ramp(25000);
    BlockResampler b;
    ASSERT_TRUE(b.configure(25000, 0.5f));
    const uint64_t cap = BlockResampler::outputCapacity(25000, 0.5f);
    EXPECT_GE(cap, 12500u);
    EXPECT_LE(cap, 12500u + BlockResampler::kMargin);
    std::vector<TYPECPX> out(cap);
    const uint32_t n = b.process(x.data(), 25000, out.data(), static_cast<uint32_t>(cap));
    EXPECT_EQ(n, 12500u);
    CFractResampler r;
    ASSERT_TRUE(r.Init(10000));
    std::vector<TYPECPX> want = resample_all(r, x, 10000, 2.0f);
    ASSERT_EQ(want.size(), n);
    for (uint32_t i = 0; i < n; i++) ASSERT_EQ(out[i].re, want[i].re) << i;

    // Whatever the ratio, the outputs fit the capacity, and a smaller room is
    // never passed.
    for (float ratio : {0.5f, 1.0f, 1.0f / 3.0f, 0.7071f, 3.14159f, 1e-6f, 25.0f}) {
        for (uint32_t len : {1u, 19u, 9999u, 10001u, 33333u}) {
            BlockResampler br;
            ASSERT_TRUE(br.configure(len, ratio));
            const uint64_t c = BlockResampler::outputCapacity(len, ratio);
            std::vector<TYPECPX> x2 = ramp(len), o(c + 1, TYPECPX{-7.0f, 0.0f});
            const uint32_t made = br.process(x2.data(), len, o.data(), static_cast<uint32_t>(c));
            EXPECT_LE(made, c) << ratio << " " << len;
            EXPECT_GE(made + BlockResampler::kMargin, c - 1) << ratio << " " << len;
            EXPECT_EQ(o[c].re, -7.0f);
            BlockResampler small;
            ASSERT_TRUE(small.configure(len, ratio));
            const uint32_t room = static_cast<uint32_t>(c / 2);
            EXPECT_LE(small.process(x2.data(), len, o.data(), room), room);
            EXPECT_EQ(o[c].re, -7.0f);
        }
    }
}

TEST(BlockResampler, RefusesRatiosItCannotServe) {
    BlockResampler b;
    for (float ratio : {0.0f, -0.5f, 9e-7f, NAN, INFINITY, 1e8f}) {
        EXPECT_FALSE(b.configure(1000, ratio)) << ratio;
        EXPECT_EQ(BlockResampler::outputCapacity(1000, ratio), 0u) << ratio;
    }
    // An empty block still configures (nothing comes out).
    ASSERT_TRUE(b.configure(0, 2.0f));
    TYPECPX o[4];
    EXPECT_EQ(b.process(nullptr, 0, o, 4), 0u);
}
