// The liquid-dsp modulators: the settings they refuse before the library
// sees them, that a refused configure keeps the working objects, and the
// GMSK demodulator beside the modulator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/fskmodulator.h"
#include "dsp/gmskmodulator.h"
#include "dsp/qpskmodulator.h"

// Each row is configured on a fresh object, and ok says whether the settings must be taken. The
// GMSK rows take samples per symbol 2 and 64, delay 1 and 32, and bt 0.01 and 0.99. They refuse 1,
// 65 or a negative sps, delay 0 or 33, and bt 0.0, 1.0 or NaN.
TEST(Modulators, SettingsAtTheEdgesOfTheRanges) {
    struct G {
        int64_t sps, delay;
        double bt;
        bool ok;
    } gmsk[] = {{2, 1, 0.01, true}, {1, 2, 0.25, false}, {2, 0, 0.25, false}, {2, 2, 0.0, false},
                {2, 2, 1.0, false}, {2, 2, NAN, false}, {64, 32, 0.99, true}, {65, 2, 0.25, false},
                {2, 33, 0.25, false}, {-2, 2, 0.25, false}};
    for (const G& c : gmsk) {
        GmskModulator m;
        EXPECT_EQ(m.configure(c.sps, c.delay, c.bt), c.ok) << c.sps << " " << c.delay << " " << c.bt;
        // A refused first configure must leave the modulator not ready, so ready() follows ok row
        // by row.
        EXPECT_EQ(m.ready(), c.ok);
    }
    struct F {
        int64_t bps, sps;
        double spacing;
        bool ok;
    } fsk[] = {{1, 2, 0.25, true}, {1, 1, 0.25, false}, {0, 2, 0.25, false}, {3, 7, 0.25, false},
               {3, 8, 0.25, true}, {11, 2048, 0.1, true}, {12, 4096, 0.1, false}, {1, 2049, 0.1, false},
               {1, 2, 0.0, false}, {1, 2, 0.5, false}, {1, 2, INFINITY, false}};
    // The pairs {3, 7} refused and {3, 8} taken put the edge at samples per symbol = 2^bits = 8.
    // {11, 2048} is the largest pair taken.
    for (const F& c : fsk) {
        FskModulator m;
        EXPECT_EQ(m.configure(c.bps, c.sps, c.spacing), c.ok) << c.bps << " " << c.sps << " " << c.spacing;
    }
    struct Q {
        int64_t factor, span;
        double rolloff;
        bool ok;
    } qpsk[] = {{1, 1, 0.0, true}, {2, 17, 0.35, true}, {64, 64, 1.0, true}, {0, 17, 0.35, false},
                {65, 17, 0.35, false}, {2, 0, 0.35, false}, {2, 65, 0.35, false}, {2, 17, -0.01, false},
                {2, 17, 1.01, false}, {2, 17, NAN, false}};
    for (const Q& c : qpsk) {
        QpskModulator m;
        EXPECT_EQ(m.configure(c.factor, c.span, c.rolloff), c.ok) << c.factor << " " << c.span << " " << c.rolloff;
        // Only accepted settings have taps to check. They must all be finite and sum to 1 within
        // 1e-5, and there must be factor * span of them, e.g. 2 * 17 = 34.
        if (!c.ok) continue;
        double sum = 0;
        for (const TYPECPX& t : m.taps()) {
            ASSERT_TRUE(std::isfinite(t.re));
            sum += t.re;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
        EXPECT_EQ(m.taps().size(), static_cast<size_t>(c.factor * c.span));
    }
}

TEST(Modulators, ARefusedConfigureKeepsTheWorkingSettings) {
    GmskModulator g;
    ASSERT_TRUE(g.configure(4, 3, 0.3));
    // Samples per symbol 1 is refused, so the earlier 4 must still be in force and the modulator
    // still ready.
    EXPECT_FALSE(g.configure(1, 3, 0.3));
    EXPECT_TRUE(g.ready());
    EXPECT_EQ(g.samplesPerSymbol(), 4);
    FskModulator f;
    ASSERT_TRUE(f.configure(2, 16, 0.2));
    EXPECT_FALSE(f.configure(2, 3, 0.2));
    EXPECT_EQ(f.samplesPerSymbol(), 16u);
    // With 2 bits per symbol a byte is 4 symbols of 16 samples, so 64 samples.
    EXPECT_EQ(f.bytesLength(1), 4u * 16u);
    QpskModulator q;
    ASSERT_TRUE(q.configure(4, 8, 0.2));
    EXPECT_FALSE(q.configure(0, 8, 0.2));
    EXPECT_EQ(q.resampleFactor(), 4);
    // The kept settings give 4 * 8 = 32 taps.
    EXPECT_EQ(q.taps().size(), 32u);
}

TEST(Modulators, GmskDemodulatorRecoversTheModulatedBits) {
    GmskModulator m;
    ASSERT_TRUE(m.configure(4, 3, 0.3));
    std::vector<uint8_t> in(32);
    // i * 37 + 11 gives 32 differing bytes, so both bit values occur in most positions.
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<TYPECPX> x(m.outputLength(in.size()));
    m.modulate(in.data(), in.size(), x.data());
    const std::vector<uint8_t> out = m.demodulateBytes(x.data(), x.size());
    ASSERT_EQ(out.size(), in.size());
    // Decisions come 6 symbols (the delay of the modulator and of the
    // demodulator, 3 each) late and are packed from the most
    // significant bit; the modulator sent each byte from bit 0.
    std::vector<int> sent, got;
    for (uint8_t b : in)
        for (int j = 0; j < 8; j++) sent.push_back((b >> j) & 1);
    for (uint8_t b : out)
        for (int j = 7; j >= 0; j--) got.push_back((b >> j) & 1);
    // The comparison stops 6 symbols short of the end, which keeps got[s + 6] in range. The last 6
    // sent symbols are therefore never checked.
    for (size_t s = 0; s + 6 < got.size(); s++) ASSERT_EQ(got[s + 6], sent[s]) << "symbol " << s;
}
