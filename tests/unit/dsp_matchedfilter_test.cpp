// The matched filter: where it finds a reference, at which level and
// frequency, across block boundaries, at another rate, and what it answers
// for empty or unusable input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/matchedfilter.h"

namespace {

CpxBlockPtr make_block(const std::vector<TYPECPX>& x, uint64_t rate) {
    CpxBlockPtr b(new_cpx_block(static_cast<uint32_t>(std::max<size_t>(x.size(), 1))));
    if (!x.empty()) memcpy(b->samples, x.data(), sizeof(TYPECPX) * x.size());
    b->length = static_cast<uint32_t>(x.size());
    b->sampleRate = rate;
    return b;
}

// Unit-magnitude samples of random phase.
std::vector<TYPECPX> random_phase(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 2 * M_PI);
    std::vector<TYPECPX> v(n);
    for (auto& s : v) {
        const double a = u(gen);
        s = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    return v;
}

// The signal: zeros with the reference (shifted by `cycles` per sample) added at each position.
std::vector<TYPECPX> place(size_t n, const std::vector<TYPECPX>& ref, const std::vector<int64_t>& at,
                           double cycles = 0.0, float scale = 1.0f) {
    std::vector<TYPECPX> x(n, TYPECPX{0.0f, 0.0f});
    for (int64_t p : at)
        for (size_t i = 0; i < ref.size(); i++) {
            const double a = 2 * M_PI * cycles * static_cast<double>(p + static_cast<int64_t>(i));
            const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
            x[p + i].re += scale * (ref[i].re * c - ref[i].im * s);
            x[p + i].im += scale * (ref[i].re * s + ref[i].im * c);
        }
    return x;
}

std::vector<MatchedFilterDetection> pop_all(MatchedFilter& mf) {
    std::vector<MatchedFilterDetection> v;
    MatchedFilterDetection d;
    while (mf.popDetection(&d)) v.push_back(d);
    return v;
}

}  // namespace

TEST(MatchedFilter, ExactCopyGivesZeroDecibelsAtItsStart) {
    std::vector<TYPECPX> ref = random_phase(256, 1);
    CpxBlockPtr r = make_block(ref, 48000);
    MatchedFilter mf(r.get());
    ASSERT_TRUE(mf.isReady());
    EXPECT_EQ(mf.fftSize(), 512);
    EXPECT_FLOAT_EQ(mf.energy(), 256.0f);
    std::vector<TYPECPX> sig = ref;
    sig.resize(512, TYPECPX{0.0f, 0.0f});
    CpxBlockPtr s = make_block(sig, 48000);
    EXPECT_EQ(mf.run(s.get(), 0, -2.0f), 1);
    std::vector<MatchedFilterDetection> d = pop_all(mf);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].position, 0);
    EXPECT_NEAR(d[0].level, 0.0f, 1e-3f);
    EXPECT_EQ(d[0].frequency, 0.0f);
    // A threshold above the level finds nothing; nothing is an answer of 0.
    EXPECT_EQ(mf.run(s.get(), 0, 0.5f), 0);
    EXPECT_EQ(mf.pendingDetections(), 0u);
}

TEST(MatchedFilter, EveryStartPositionIsFound) {
    // Copies anywhere (block starts, block edges, the last position) are each
    // found at their own position at about 0 dB; detections accumulate across
    // runs in order.
    const int N = 1000;
    std::vector<TYPECPX> ref = random_phase(N, 2);
    CpxBlockPtr r = make_block(ref, 1000000);
    MatchedFilter mf(r.get());
    const std::vector<std::vector<int64_t>> cases = {
        {100}, {0}, {999}, {1000}, {1001}, {1999, 4321}, {0, 1000, 2000}, {5000}, {3, 1500, 3001, 4999}};
    for (const auto& at : cases) {
        CpxBlockPtr s = make_block(place(6000, ref, at), 1000000);
        ASSERT_EQ(mf.run(s.get(), 0, -2.0f), static_cast<int>(at.size())) << at[0];
        std::vector<MatchedFilterDetection> d = pop_all(mf);
        ASSERT_EQ(d.size(), at.size());
        for (size_t i = 0; i < at.size(); i++) {
            EXPECT_EQ(d[i].position, at[i]);
            EXPECT_NEAR(d[i].level, 0.0f, 0.01f) << at[i];
        }
    }
    // Two runs: the second's detections follow the first's.
    CpxBlockPtr a = make_block(place(3000, ref, {100}), 1000000);
    CpxBlockPtr b = make_block(place(3000, ref, {1700}), 1000000);
    EXPECT_EQ(mf.run(a.get(), 0, -2.0f), 1);
    EXPECT_EQ(mf.run(b.get(), 0, -2.0f), 1);
    std::vector<MatchedFilterDetection> d = pop_all(mf);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].position, 100);
    EXPECT_EQ(d[1].position, 1700);
}

TEST(MatchedFilter, WeakOrPartialCopiesStayBelowTheThreshold) {
    const int N = 500;
    std::vector<TYPECPX> ref = random_phase(N, 3);
    CpxBlockPtr r = make_block(ref, 8000);
    MatchedFilter mf(r.get());
    // A copy at half amplitude is 6 dB down; one cut by the end of the signal
    // is never examined (only whole overlaps count).
    CpxBlockPtr half = make_block(place(2000, ref, {700}, 0.0, 0.5f), 8000);
    EXPECT_EQ(mf.run(half.get(), 0, -2.0f), 0);
    EXPECT_EQ(mf.run(half.get(), 0, -7.0f), 1);
    MatchedFilterDetection d;
    ASSERT_TRUE(mf.popDetection(&d));
    EXPECT_NEAR(d.level, 20 * std::log10(0.5), 0.01);
    std::vector<TYPECPX> cut = place(2000, ref, {1200});
    cut.resize(1500);
    CpxBlockPtr c = make_block(cut, 8000);
    EXPECT_EQ(mf.run(c.get(), 0, -2.0f), 0);
}

TEST(MatchedFilter, FrequencySearchFindsTheShiftInBins) {
    // A copy moved by s bins (s * rate / 2N Hz) is found with that shift.
    const int N = 256;
    const uint64_t rate = 512000;  // 1 kHz per bin of 2N = 512
    std::vector<TYPECPX> ref = random_phase(N, 4);
    CpxBlockPtr r = make_block(ref, rate);
    for (int s : {3, -3, 0, 7}) {
        MatchedFilter mf(r.get());
        CpxBlockPtr sig = make_block(place(4096, ref, {1234}, s / 512.0), rate);
        ASSERT_EQ(mf.run(sig.get(), 8, -2.0f), 1) << s;
        MatchedFilterDetection d;
        ASSERT_TRUE(mf.popDetection(&d));
        EXPECT_EQ(d.position, 1234) << s;
        EXPECT_FLOAT_EQ(d.frequency, s * 1000.0f) << s;
        EXPECT_NEAR(d.level, 0.0f, 0.05f) << s;
        // Without enough bins (or with the search off) the shifted copy is missed.
        if (s == 7) EXPECT_EQ(mf.run(sig.get(), 3, -2.0f), 0);
        if (s != 0) EXPECT_EQ(mf.run(sig.get(), 0, -2.0f), 0);
    }
    MatchedFilter mf(r.get());
    CpxBlockPtr sig = make_block(place(4096, ref, {10}), rate);
    EXPECT_EQ(mf.run(sig.get(), -1, -2.0f), 0);  // a negative count searches no shift
    // A huge count is held to half the FFT size and still finds the copy.
    EXPECT_EQ(mf.run(sig.get(), 1 << 30, -2.0f), 1);
}

TEST(MatchedFilter, FrequencyBinsInFloatingPoint) {
    std::vector<TYPECPX> ref = random_phase(100, 5);
    CpxBlockPtr r = make_block(ref, 1000);
    MatchedFilter mf(r.get());
    // h = rate / 200 / 2: 2.5 Hz at 1 kHz, 0.0025 Hz at 1 Hz (not 0 as in integers).
    EXPECT_EQ(mf.frequencyBins(10.0f, 1000.0), 5);
    EXPECT_EQ(mf.frequencyBins(-10.0f, 1000.0), 5);
    EXPECT_EQ(mf.frequencyBins(0.0f, 1000.0), 1);
    EXPECT_EQ(mf.frequencyBins(1.0f, 1.0), 401);
    EXPECT_EQ(mf.frequencyBins(10.0f, 0.0), -1);
    EXPECT_EQ(mf.frequencyBins(NAN, 1000.0), -1);
    EXPECT_EQ(mf.frequencyBins(3e38f, 1.0), INT32_MAX);
}

TEST(MatchedFilter, ReferenceAtAnotherRateIsResampledFirst) {
    // A reference at 8 kHz and a signal at 16 kHz: the reference is resampled
    // to 16 kHz (twice as long) once, and a band-limited copy is found.
    const int N = 400;
    std::vector<TYPECPX> ref(N);
    for (int i = 0; i < N; i++) {
        const double a = 2 * M_PI * (0.05 * i + 0.0004 * i * i);  // a chirp well inside the band
        ref[i] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    CpxBlockPtr r = make_block(ref, 8000);
    MatchedFilter mf(r.get());
    // The copy at 16 kHz, computed directly at the doubled rate.
    std::vector<TYPECPX> up(2 * N);
    for (int i = 0; i < 2 * N; i++) {
        const double t = i / 2.0, a = 2 * M_PI * (0.05 * t + 0.0004 * t * t);
        up[i] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    CpxBlockPtr s = make_block(place(6000, up, {2500}), 16000);
    const int c = mf.run(s.get(), 0, -3.0f);
    EXPECT_EQ(c, 1);
    EXPECT_NEAR(mf.referenceLength(), 2 * N, 40);
    EXPECT_EQ(mf.reference()->sampleRate, 16000u);
    MatchedFilterDetection d;
    ASSERT_TRUE(mf.popDetection(&d));
    // The resampler's delay moves the match by a few samples.
    EXPECT_NEAR(static_cast<double>(d.position), 2500.0, 40.0);
}

TEST(MatchedFilter, UnusableInputAnswersMinusOneOrZero) {
    std::vector<TYPECPX> ref = random_phase(64, 6);
    CpxBlockPtr r = make_block(ref, 1000);
    MatchedFilter mf(r.get());
    CpxBlockPtr empty = make_block({}, 1000);
    EXPECT_EQ(mf.run(nullptr, 0, -2.0f), -1);
    EXPECT_EQ(mf.run(empty.get(), 0, -2.0f), -1);
    EXPECT_EQ(mf.run(empty.get(), 5, -2.0f), -1);
    // Shorter than the reference: no position to examine.
    CpxBlockPtr shortSig = make_block(random_phase(63, 7), 1000);
    EXPECT_EQ(mf.run(shortSig.get(), 0, -2.0f), 0);
    EXPECT_EQ(mf.run(shortSig.get(), 4, -2.0f), 0);
    // A rate of 0 on either side.
    CpxBlockPtr norate = make_block(random_phase(500, 8), 0);
    EXPECT_EQ(mf.run(norate.get(), 0, -2.0f), -1);
    CpxBlockPtr r0 = make_block(ref, 0);
    MatchedFilter mf0(r0.get());
    CpxBlockPtr sig = make_block(random_phase(500, 8), 1000);
    EXPECT_EQ(mf0.run(sig.get(), 0, -2.0f), -1);
    // An empty or missing reference: nothing to search with.
    CpxBlockPtr e = make_block({}, 1000);
    MatchedFilter none(e.get());
    EXPECT_FALSE(none.isReady());
    EXPECT_EQ(none.run(sig.get(), 0, -2.0f), -1);
    EXPECT_EQ(none.frequencyBins(10.0f, 1000.0), -1);
    MatchedFilter null(nullptr);
    EXPECT_EQ(null.run(sig.get(), 0, -2.0f), -1);
    // A rate ratio whose reference would pass a block's size.
    CpxBlockPtr fast = make_block(random_phase(500, 9), uint64_t(1) << 62);
    EXPECT_EQ(mf.run(fast.get(), 0, -2.0f), -1);
    // A reference of zeros has energy 1: levels are 20 log10 |correlation|.
    CpxBlockPtr z = make_block(std::vector<TYPECPX>(32, TYPECPX{0.0f, 0.0f}), 1000);
    MatchedFilter zeros(z.get());
    EXPECT_EQ(zeros.energy(), 1.0f);
    EXPECT_EQ(zeros.run(sig.get(), 0, -2.0f), 0);
}
