// The transmit upsampler on its own: float blocks in, 16-bit transmit blocks out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "radio/txupsampler.h"

namespace {

constexpr int64_t kTxRate = 1000000;
constexpr uint32_t kBlock = 4096;
constexpr float kFullScale = 32768.0f;

// A float block of n samples of f(k) at `rate`, `offset` Hz off the carrier.
template <class F>
CpxBlockPtr make_block(uint32_t n, uint64_t rate, int64_t offset, F f, uint32_t first = 0) {
    CpxBlockPtr b(new_cpx_block(n, 1));
    for (uint32_t k = 0; k < n; k++) b->cpx()[k] = f(first + k);
    b->length = n;
    b->sampleRate = rate;
    b->centerFrequency = offset;
    return b;
}

TYPECPX tone(uint32_t k) {
    const double phi = 2.0 * M_PI * 0.04 * k;
    return {static_cast<float>(0.5 * cos(phi)), static_cast<float>(0.5 * sin(phi))};
}

// Collects what the upsampler hands over: the pairs of every block, and the
// length of each block.
struct Sink {
    std::vector<int16_t> pairs;
    std::vector<uint32_t> lengths;
    size_t refuseAfter = SIZE_MAX;  // blocks taken before hand-overs are refused
    TxUpsampler::Emit emit() {
        return [this](CS16Block* b) {
            CS16BlockPtr owned(b);
            if (lengths.size() >= refuseAfter) return false;
            lengths.push_back(b->length);
            pairs.insert(pairs.end(), b->samples, b->samples + 2 * static_cast<size_t>(b->length));
            return true;
        };
    }
};

// Runs blocks through one upsampler and finishes; the printed lines are dropped.
Sink run(const std::vector<CpxBlockPtr>& blocks) {
    Sink sink;
    testing::internal::CaptureStdout();
    {
        TxUpsampler up(kBlock, kTxRate, kFullScale);
        for (const CpxBlockPtr& b : blocks) {
            EXPECT_TRUE(up.accept(b.get()));
            EXPECT_TRUE(up.process(b.get(), sink.emit()));
        }
        up.finish(sink.emit());
    }
    testing::internal::GetCapturedStdout();
    return sink;
}

}  // namespace

// The resampler and the carrier's phase run on from block to block: a signal
// cut into blocks of any size gives the stream of one block, to the bit.
TEST(TxUpsampler, CutBlocksGiveTheStreamOfOneBlock) {
    std::vector<CpxBlockPtr> whole;
    whole.push_back(make_block(6000, 250000, 50000, tone));
    const Sink one = run(whole);
    ASSERT_EQ(one.lengths.size(), 7u);  // 24000 pairs in whole blocks, then the end marker
    EXPECT_EQ(one.lengths.back(), 0u);

    for (uint32_t cut : {1u, 999u, 2048u, 4000u}) {
        std::vector<CpxBlockPtr> pieces;
        for (uint32_t first = 0; first < 6000; first += cut)
            pieces.push_back(make_block(std::min(cut, 6000 - first), 250000, 50000, tone, first));
        const Sink cutUp = run(pieces);
        EXPECT_EQ(cutUp.lengths, one.lengths) << "cut " << cut;
        EXPECT_TRUE(cutUp.pairs == one.pairs) << "cut " << cut;
    }
}

// Components are 0.9 of full scale, held within the 16-bit range; NaN gives 0.
// The last block is padded with zero pairs to the block length.
TEST(TxUpsampler, ComponentsSaturateAndTheLastBlockIsPadded) {
    struct Case {
        const char* name;
        float re, im;
        int16_t settledRe, settledIm;
        int tolerance;  // the resampler's gain is within 0.1 % of 1
    } cases[] = {
        {"inside", 0.5f, -0.25f, 14745, -7372, 20},
        {"beyond full scale", 1.5f, -1.5f, 32767, -32768, 0},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0.0f, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<CpxBlockPtr> blocks;
        // Same rate as the transmitter: 1000 pairs out, in one padded block.
        blocks.push_back(make_block(1000, kTxRate, 0, [&](uint32_t) { return TYPECPX{c.re, c.im}; }));
        const Sink s = run(blocks);
        ASSERT_EQ(s.lengths, (std::vector<uint32_t>{kBlock, 0})) << c.name;
        // After the filter's delay the output has settled on the input.
        for (size_t k = 500; k < 1000; k++) {
            ASSERT_NEAR(s.pairs[2 * k], c.settledRe, c.tolerance) << c.name << " pair " << k;
            ASSERT_NEAR(s.pairs[2 * k + 1], c.settledIm, c.tolerance) << c.name << " pair " << k;
        }
        for (size_t k = 1000; k < kBlock; k++) {
            ASSERT_EQ(s.pairs[2 * k], 0) << c.name << " pair " << k;
            ASSERT_EQ(s.pairs[2 * k + 1], 0) << c.name << " pair " << k;
        }
    }
}

// Blocks the transmitter cannot send are refused and named; a refused
// hand-over ends the upsampling, and nothing is left behind.
TEST(TxUpsampler, RefusesWhatItCannotSend) {
    struct Case {
        uint64_t rate;
        int64_t offset;
        const char* line;  // the refusal's line, or null when accepted
    } cases[] = {
        {250000, 499999, nullptr},
        {250000, 500000, "\t Carrier offset of 0.500 outside BW\n"},
        {250000, -600000, "\t Carrier offset of -0.600 outside BW\n"},
        {0, 0, "\t Sample rate of 0.0 Hz above the TX rate\n"},
        {1000001, 0, "\t Sample rate of 1000001.0 Hz above the TX rate\n"},
        {kTxRate, 0, nullptr},
    };
    testing::internal::CaptureStdout();
    TxUpsampler up(kBlock, kTxRate, kFullScale);
    testing::internal::GetCapturedStdout();
    for (const Case& c : cases) {
        CpxBlockPtr b = make_block(10, c.rate, c.offset, tone);
        testing::internal::CaptureStdout();
        const bool accepted = up.accept(b.get());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(accepted, c.line == nullptr) << c.rate << " " << c.offset;
        if (c.line) {
            EXPECT_EQ(out, std::string("void data_upsample_thread(soapytx_thread_config*)() error with IQ Data :\n") +
                               c.line);
        } else {
            EXPECT_EQ(out, "");
        }
    }

    Sink sink;
    sink.refuseAfter = 1;
    CpxBlockPtr b = make_block(3 * kBlock, kTxRate, 0, tone);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(up.process(b.get(), sink.emit()));
    EXPECT_FALSE(up.isReady());
    EXPECT_FALSE(up.process(b.get(), sink.emit()));
    up.finish(sink.emit());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sink.lengths, (std::vector<uint32_t>{kBlock}));
}
