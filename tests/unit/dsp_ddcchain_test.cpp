// The DDC chain on its own: the chain it builds for a pair of rates, what
// a run needs before it is due, a tone brought to 0 Hz while a tone outside
// the band is removed, and the squelch.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/ddcchain.h"
#include "dsptestsupport.h"

namespace {

// Feeds x through the chain in pieces of at most `piece` samples; answers
// every output.
std::vector<TYPECPX> runAll(DdcChain& c, const std::vector<TYPECPX>& x, int piece) {
    std::vector<TYPECPX> out;
    for (size_t pos = 0; pos < x.size();) {
        const int n = std::min<int>({piece, c.room(), static_cast<int>(x.size() - pos)});
        memcpy(c.inputEnd(), x.data() + pos, sizeof(TYPECPX) * n);
        c.commit(n);
        pos += static_cast<size_t>(n);
        if (!c.runDue()) continue;
        const int k = c.run();
        out.insert(out.end(), c.output(), c.output() + k);
    }
    return out;
}

}  // namespace

TEST(DdcChain, BuildsTheChainForTheRates) {
    struct Case {
        float in, out;
        float dcRate;
        int chunk, minRun, stages;
        bool filters;
    };
    const Case cases[] = {
        {250000, 12500, 62500, 65536, 256, 2, true},
        {2048000, 50000, 256000, 131072, 512, 3, true},
        // No stage: no decimation phase to keep, every sample is due.
        {48000, 48000, 48000, 262144, 1, 0, false},
        {16000, 8000, 16000, 262144, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        DdcChain d;
        ASSERT_TRUE(d.configure(c.in, c.out, 0.0f));
        EXPECT_EQ(d.downConvertedRate(), c.dcRate);
        EXPECT_EQ(d.chunkLength(), c.chunk);
        EXPECT_EQ(d.minRun(), c.minRun);
        EXPECT_EQ(d.downConverter().GetStageCount(), c.stages);
        EXPECT_EQ(d.filtersAndResamples(), c.filters);
        EXPECT_EQ(d.room(), c.chunk);
        d.commit(c.minRun - 1);
        EXPECT_FALSE(d.runDue());
        d.commit(1);
        EXPECT_TRUE(d.runDue());
    }
    // Refused: an output above the down-converted rate (with a message that
    // names the chain), rates that are no rates.
    DdcChain up("up");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(up.configure(48000, 96000, 0.0f));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "up: output rate 96000 Hz above the input rate 48000 Hz: not configured\n");
    EXPECT_FALSE(up.runDue());
    EXPECT_EQ(up.run(), 0);
    for (float r : {0.0f, 1.0f, -48000.0f, NAN}) {
        DdcChain d;
        EXPECT_FALSE(d.configure(r, 12500, 0.0f)) << r;
        EXPECT_FALSE(d.configure(48000, r, 0.0f)) << r;
    }
}

// 250 kHz to 12.5 kHz with the oscillator at -40 kHz: a tone at +40.5 kHz
// leaves as a 500 Hz tone of its amplitude (times the oscillator's settled
// magnitude sqrt(0.95)); a tone at +52 kHz (12 kHz off, outside +-6.25 kHz)
// is gone. The chain is fed in pieces of several sizes.
TEST(DdcChain, BringsTheTuneToZeroAndRemovesWhatLiesOutside) {
    const float in = 250000, out = 12500;
    const size_t n = 8 * 65536;
    for (int piece : {65536, 10007, 777}) {
        SCOPED_TRACE(piece);
        for (double hz : {40500.0, 52000.0}) {
            DdcChain d;
            ASSERT_TRUE(d.configure(in, out, -40000.0f));
            std::vector<TYPECPX> x = tone(n, hz / in);
            for (TYPECPX& s : x) s = {0.5f * s.re, 0.5f * s.im};
            const std::vector<TYPECPX> y = runAll(d, x, piece);
            // Ratio 5: about n / 20 outputs, less what the filter still holds.
            ASSERT_GT(y.size(), n / 20 - 2048);
            ASSERT_LE(y.size(), n / 20 + 1);
            // Past the filters' start: steady level, steady rotation.
            const size_t from = 2048;
            double level = 0, peak = 0;
            std::complex<double> turn = 0;
            for (size_t i = from; i < y.size(); i++) {
                const std::complex<double> a(y[i].re, y[i].im), b(y[i - 1].re, y[i - 1].im);
                level += std::norm(a);
                peak = std::max(peak, std::abs(a));
                turn += a * std::conj(b);
            }
            level = std::sqrt(level / static_cast<double>(y.size() - from));
            if (hz == 40500.0) {
                EXPECT_NEAR(level, 0.5 * std::sqrt(0.95), 0.002);
                EXPECT_NEAR(std::arg(turn) / (2 * M_PI) * out, 500.0, 0.5);
            } else {
                EXPECT_LT(20 * std::log10(peak / 0.5), -80.0);
            }
        }
    }
}

TEST(DdcChain, SquelchDropsRunsBelowItsLevel) {
    const std::vector<TYPECPX> x = tone(4800, 0.01);
    struct Case {
        bool on;
        float level;
        bool passes;
    };
    // A unit tone measures 9.03 dB; once mixed, about 0.2 dB less.
    const Case cases[] = {{false, 200, true}, {true, 200, false}, {true, 8.5f, true}, {true, 9.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        DdcChain d;
        ASSERT_TRUE(d.configure(48000, 48000, 0.0f));
        d.setSquelch(c.on, c.level);
        EXPECT_EQ(runAll(d, x, 4800).size(), c.passes ? x.size() : 0u);
    }
    EXPECT_NEAR(DdcChain::measureLevel(x.data(), 4800), 9.03f, 0.01f);
    const std::vector<TYPECPX> silence(100, TYPECPX{0, 0});
    EXPECT_EQ(DdcChain::measureLevel(silence.data(), 100), -INFINITY);
    EXPECT_EQ(DdcChain::measureLevel(x.data(), 0), -INFINITY);
}
