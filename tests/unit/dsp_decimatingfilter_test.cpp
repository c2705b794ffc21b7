// Block low-pass with shift and decimation over the FFT shift filter: sizes,
// the kept samples, chunking, the room it is given, and refused settings.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/decimatingfilter.h"
#include "dsptestsupport.h"

namespace {

double mean_power(const std::vector<TYPECPX>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; i++) s += std::norm(std::complex<double>(v[i].re, v[i].im));
    return s / static_cast<double>(to - from);
}

std::vector<TYPECPX> filter_all(double bw, double fs, int d, float shift, const std::vector<TYPECPX>& x) {
    DecimatingFilter f;
    EXPECT_TRUE(f.configure(bw, fs, d, shift));
    std::vector<TYPECPX> out(DecimatingFilter::outputCapacity(static_cast<uint32_t>(x.size()), d));
    out.resize(f.process(x.data(), static_cast<uint32_t>(x.size()), out.data(), static_cast<uint32_t>(out.size())));
    return out;
}

}  // namespace

TEST(DecimatingFilter, SizesAndKeptSamples) {
    // 100,000 samples with D = 4: at most 25,000 outputs, every 4th of the
    // undecimated stream, starting with its first.
    std::vector<TYPECPX> x = tone(100000, 0.01);
    EXPECT_EQ(DecimatingFilter::outputCapacity(100000, 4), 25000u);
    EXPECT_EQ(DecimatingFilter::outputCapacity(100000, 0), 100000u);
    std::vector<TYPECPX> all = filter_all(20000, 100000, 1, 0.0f, x);
    std::vector<TYPECPX> dec = filter_all(20000, 100000, 4, 0.0f, x);
    EXPECT_LE(dec.size(), 25000u);
    EXPECT_EQ(dec.size(), (all.size() + 3) / 4);
    for (size_t i = 0; i < dec.size(); i++) ASSERT_EQ(dec[i].re, all[4 * i].re) << i;
    // The undecimated stream: whole FFT blocks of 1536 outputs per chunk of
    // 32,768 pushes, as the filter gives them.
    EXPECT_EQ(all.size() % 1536, 0u);
    // Under one FFT block of input nothing comes out.
    EXPECT_TRUE(filter_all(20000, 100000, 1, 0.0f, tone(2047, 0.01)).empty());
    // Decimation below 1 counts as 1.
    EXPECT_EQ(filter_all(20000, 100000, -3, 0.0f, x).size(), all.size());
}

TEST(DecimatingFilter, FinishGivesTheStreamsEnd) {
    // After finish, a stream of n inputs has given n filtered samples (n / D
    // kept), whatever part of an FFT block it ended in; what process gave
    // stays its start.
    struct Case {
        uint32_t n;
        int d;
    } cases[] = {{1, 1}, {1024, 1}, {2047, 1}, {4096, 1}, {5000, 3}, {10160, 4}, {3 * DecimatingFilter::kPush + 7, 2}};
    for (const Case& c : cases) {
        const std::vector<TYPECPX> x = tone(c.n, 0.01);
        DecimatingFilter f;
        ASSERT_TRUE(f.configure(20000, 100000, c.d, 0.0f));
        const uint32_t room = DecimatingFilter::outputCapacity(c.n, c.d);
        std::vector<TYPECPX> out(room + 1, TYPECPX{-9.0f, 0.0f});
        const uint32_t made = f.process(x.data(), c.n, out.data(), room);
        const std::vector<TYPECPX> start(out.begin(), out.begin() + made);
        EXPECT_EQ(made + f.finish(out.data() + made, room - made), room) << c.n << " / " << c.d;
        EXPECT_EQ(out[room].re, -9.0f) << c.n;
        for (uint32_t i = 0; i < made; i++) ASSERT_EQ(out[i].re, start[i].re) << c.n << " at " << i;
    }
}

TEST(DecimatingFilter, PassesTheBandAndMovesTheShiftToZero) {
    // fs 48 kHz, bandwidth 6 kHz (+-3 kHz): a tone at 1 kHz passes, one at
    // 9 kHz is stopped; with a shift of -5 kHz a tone at -4 kHz comes out at
    // +1 kHz, i.e. the component at the shift lands on 0 Hz.
    const double fs = 48000;
    std::vector<TYPECPX> in = tone(60000, 1000 / fs), out = tone(60000, 9000 / fs);
    std::vector<TYPECPX> a = filter_all(6000, fs, 1, 0.0f, in), b = filter_all(6000, fs, 1, 0.0f, out);
    EXPECT_NEAR(10 * std::log10(mean_power(a, 1000, a.size())), 0.0, 0.1);
    EXPECT_LT(10 * std::log10(mean_power(b, 1000, b.size())), -50.0);
    std::vector<TYPECPX> s = filter_all(6000, fs, 2, -5000.0f, tone(60000, -4000 / fs));
    // Phase step of the decimated output: 2 pi * 1 kHz / 24 kHz.
    double step = 0;
    for (size_t i = 1001; i < s.size(); i++)
        step += std::arg(std::complex<double>(s[i].re, s[i].im) * std::conj(std::complex<double>(s[i - 1].re, s[i - 1].im)));
    EXPECT_NEAR(step / static_cast<double>(s.size() - 1001), 2 * M_PI * 1000 / 24000, 1e-4);
}

TEST(DecimatingFilter, OneStreamAcrossCallsAndTheRoomHolds) {
    std::vector<TYPECPX> x = tone(90000, 0.003);
    std::vector<TYPECPX> whole = filter_all(10000, 100000, 3, 1234.0f, x);
    DecimatingFilter f;
    ASSERT_TRUE(f.configure(10000, 100000, 3, 1234.0f));
    std::vector<TYPECPX> parts, buf(40000);
    for (size_t p = 0; p < x.size(); p += 7001) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(7001, x.size() - p));
        const uint32_t made = f.process(x.data() + p, n, buf.data(), static_cast<uint32_t>(buf.size()));
        parts.insert(parts.end(), buf.begin(), buf.begin() + made);
    }
    ASSERT_GE(parts.size(), whole.size());
    for (size_t i = 0; i < whole.size(); i++) ASSERT_NEAR(parts[i].re, whole[i].re, 1e-4f) << i;
    // The caller's samples are not mixed in place.
    EXPECT_EQ(x[5].re, tone(6, 0.003)[5].re);
    // A small room is filled and never passed.
    DecimatingFilter g;
    ASSERT_TRUE(g.configure(10000, 100000, 1, 0.0f));
    std::vector<TYPECPX> small(101, TYPECPX{-9.0f, 0.0f});
    EXPECT_EQ(g.process(x.data(), 90000, small.data(), 100), 100u);
    EXPECT_EQ(small[100].re, -9.0f);
}

TEST(DecimatingFilter, StopTestEndsTheCallBetweenPushes) {
    const std::vector<TYPECPX> x = tone(10 * DecimatingFilter::kPush, 0.003);
    const std::vector<TYPECPX> whole = filter_all(10000, 100000, 1, 0.0f, x);
    struct Case {
        int pushesBeforeStop;  // -1: never
        bool stopped;
    } cases[] = {{-1, false}, {0, true}, {3, true}};
    for (const Case& c : cases) {
        DecimatingFilter f;
        ASSERT_TRUE(f.configure(10000, 100000, 1, 0.0f));
        int asked = 0;
        const StopPredicate stop = [&] { return c.pushesBeforeStop >= 0 && asked++ >= c.pushesBeforeStop; };
        std::vector<TYPECPX> out(x.size());
        const uint32_t made = f.process(x.data(), static_cast<uint32_t>(x.size()), out.data(),
                                        static_cast<uint32_t>(out.size()), stop);
        EXPECT_EQ(f.stopped(), c.stopped) << c.pushesBeforeStop;
        if (!c.stopped) {
            EXPECT_EQ(made, whole.size());
            continue;
        }
        // What was filtered before the stop is the stream's start.
        EXPECT_LT(made, whole.size()) << c.pushesBeforeStop;
        EXPECT_LE(made, static_cast<uint32_t>(c.pushesBeforeStop) * DecimatingFilter::kPush);
        for (uint32_t i = 0; i < made; i++) ASSERT_EQ(out[i].re, whole[i].re) << i;
    }
}

TEST(DecimatingFilter, RefusesWhatIsNotANumber) {
    DecimatingFilter f;
    EXPECT_FALSE(f.configure(1000, 0.0, 1, 0.0f));
    EXPECT_FALSE(f.configure(NAN, 48000, 1, 0.0f));
    EXPECT_FALSE(f.configure(INFINITY, 48000, 1, 0.0f));
    EXPECT_FALSE(f.configure(1000, 48000, 1, NAN));
    EXPECT_FALSE(f.configure(1e300, 1e-300, 1, 0.0f));
    TYPECPX x[4] = {}, y[4];
    EXPECT_EQ(f.process(x, 4, y, 4), 0u);
    // A zero bandwidth is a filter like any other: it gives zeros.
    std::vector<TYPECPX> z = filter_all(0, 48000, 1, 0.0f, tone(5000, 0.01));
    ASSERT_FALSE(z.empty());
    EXPECT_LT(mean_power(z, 0, z.size()), 1e-12);
}
