// The overlap-save channel bank: decimation and channel rate, refused
// settings (which must not hang), offsets clamped into the band, the room a
// block needs in a channel's output, and the reference channel that decides
// whether the bank takes input. The channel outputs themselves are checked
// against scipy (tests/scripts/dsp/test_overlapsavechannel_scipy.py).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/overlapsavechannelbank.h"
#include "dsptestsupport.h"
#include "testsupport.h"

namespace {

constexpr uint32_t kFft = 16384;
constexpr int64_t kAdvance = kFft - 2 * kOverlapHalfLength;

TEST(OverlapSaveChannel, DecimationIsTheSmallestWhoseRateFitsTheBandwidth) {
    struct Row {
        float rate;
        float bandwidth;
        int decimation;
    } rows[] = {
        {2048000.0f, 200000.0f, 11},   // R/10 = 204800 > B, R/11 ~ 186182 <= B
        {2048000.0f, 1024000.0f, 2},   // B = R/2
        {2048000.0f, 5000000.0f, 2},   // B above R
        {2048000.0f, 204800.0f, 10},   // exactly R/10
        {48000.0f, 1.0f, 48000},
    };
    for (const Row& r : rows) {
        OverlapSaveChannel c(1, kFft / 2, kFft, r.rate, r.bandwidth);
        ASSERT_TRUE(c.isValid()) << r.bandwidth;
        EXPECT_EQ(c.getDecimation(), r.decimation) << r.bandwidth;
        EXPECT_FLOAT_EQ(c.getChannelRate(), r.rate / static_cast<float>(r.decimation)) << r.bandwidth;
    }
    // The oversampling stays only when it divides the decimation.
    EXPECT_EQ(OverlapSaveChannel(2, kFft, kFft, 2048000.0f, 204800.0f).getOversampling(), 2);
    EXPECT_EQ(OverlapSaveChannel(3, kFft, kFft, 2048000.0f, 204800.0f).getOversampling(), 1);
}

TEST(OverlapSaveChannel, RefusedSettingsAnswerAtOnce) {
    withinDeadline(20, "refused channel settings", [] {
        struct Row {
            uint32_t fft;
            float bandwidth;
        } rows[] = {{kFft, 0.0f}, {kFft, -5.0f}, {kFft, NAN}, {4096, 100000.0f}, {1024, 100000.0f}};
        for (const Row& r : rows) {
            OverlapSaveChannel c(1, kFft, r.fft, 2048000.0f, r.bandwidth);
            EXPECT_FALSE(c.isValid()) << r.fft << " " << r.bandwidth;
            OverlapSaveChannelBank bank(2, r.fft, static_cast<int>(kFft), 2048000.0f);
            EXPECT_EQ(bank.createChannel(static_cast<int>(std::isnan(r.bandwidth) ? 0 : r.bandwidth), 1), -1);
            EXPECT_EQ(bank.getReferenceChannel(), -1);
        }
        OverlapSaveChannelBank small(2, 4096, 2048, 2048000.0f);
        EXPECT_FALSE(small.isValid());
        EXPECT_FALSE(small.hasSpareChannel());
        std::vector<TYPECPX> x(8192);
        EXPECT_EQ(small.pushSamples(x.data(), 8192), OverlapSaveChannelBank::INPUT_TOO_LONG);
    });
}

TEST(OverlapSaveChannel, OffsetsAreClampedIntoTheBandOrDroppedBelowOneBin) {
    // 2 MHz input, 250 kHz channel rate (d = 8).
    OverlapSaveChannel c(1, kFft, kFft, 2000000.0f, 250000.0f);
    ASSERT_EQ(c.getDecimation(), 8);
    struct Row {
        float asked;
        float offset;
        bool warned;
    } rows[] = {
        {900000.0f, 875000.0f, true},
        {-900000.0f, -875000.0f, true},
        {875000.0f, 875000.0f, false},
        {100000.0f, 100000.0f, false},
        {60.0f, 0.0f, false},  // one bin is 2e6 / 16384 ~ 122 Hz
        {-100.0f, 0.0f, false},
    };
    for (const Row& r : rows) {
        testing::internal::CaptureStdout();
        c.setCenterOfWindow(r.asked);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FLOAT_EQ(c.getOffset(), r.offset) << r.asked;
        EXPECT_EQ(out.find("OLASGPUChannel::setCenterOfWindow() warning, freq outside window, fixed at = ") !=
                      std::string::npos,
                  r.warned)
            << r.asked << ": " << out;
        if (r.warned) EXPECT_NE(out.find(std::to_string(r.offset).substr(0, 6)), std::string::npos) << out;
    }
}

// Pushes whole blocks of a tone until `blocks` blocks were processed.
void push_blocks(OverlapSaveChannelBank& bank, int blocks, double cycles = 0.01) {
    const std::vector<TYPECPX> x = tone(kFft + (blocks - 1) * kAdvance, cycles);
    ASSERT_EQ(bank.pushSamples(x.data(), kFft), 1);
    for (int b = 1; b < blocks; b++) ASSERT_EQ(bank.pushSamples(x.data() + kFft + (b - 1) * kAdvance, kAdvance), 1);
}

TEST(OverlapSaveChannel, ADecimationTwoChannelFitsTheOutputsOfABlock) {
    // The DDC bank gives each channel room for F/2 outputs; a block of a
    // decimation-2 channel yields (F - 4096) / 2 of them.
    OverlapSaveChannelBank bank(1, kFft, kFft / 2, 2048000.0f);
    const int c = bank.createChannel(2000000, 1);
    ASSERT_EQ(c, 0);
    bank.startChannel(c);
    push_blocks(bank, 1);
    ASSERT_TRUE(bank.channelHasOutput(c, 0));
    CpxBlock* b = bank.popChannelBlock(c, -1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, kAdvance / 2);
    EXPECT_EQ(b->sampleRate, 1024000u);
    free_cpx_block(b);
    // A block whose outputs no longer fit is skipped whole, and the
    // waiting outputs stay as they were.
    push_blocks(bank, 2);
    b = bank.popChannelBlock(c, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, kAdvance / 2);
    free_cpx_block(b);
}

TEST(OverlapSaveChannel, PopsHandOutWhatWasAskedAndKeepTheRest) {
    OverlapSaveChannelBank bank(1, kFft, kFft, 2048000.0f);
    const int c = bank.createChannel(200000, 1);
    bank.startChannel(c);
    bank.setChannelOffset(c, 20480.0f);
    push_blocks(bank, 1, 20480.0 / 2048000.0);
    const int64_t all = (kAdvance + 10) / 11;  // grid 4096, 4107, ... below F
    EXPECT_TRUE(bank.channelHasOutput(c, static_cast<int>(all)));
    EXPECT_FALSE(bank.channelHasOutput(c, static_cast<int>(all + 1)));
    CpxBlock* first = bank.popChannelBlock(c, 100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->length, 100u);
    EXPECT_EQ(first->centerFrequency, 20480);
    EXPECT_EQ(first->sampleRate, 186181u);
    // The tone at the channel's offset comes out at 0 Hz: constant samples
    // once the filter has settled.
    const TYPECPX a = first->cpx()[50], b = first->cpx()[99];
    EXPECT_NEAR(a.re, b.re, 1e-3);
    EXPECT_NEAR(a.im, b.im, 1e-3);
    EXPECT_NEAR(std::hypot(a.re, a.im), 1.0, 1e-2);
    CpxBlock* rest = bank.popChannelBlock(c, -1);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->length, all - 100);
    EXPECT_NE(rest->id, first->id);
    EXPECT_EQ(bank.popChannelBlock(c, -1), nullptr);
    free_cpx_block(first);
    free_cpx_block(rest);
}

TEST(OverlapSaveChannel, TheReferenceChannelDecidesWhetherInputIsTaken) {
    OverlapSaveChannelBank bank(3, kFft, kFft, 2048000.0f);
    std::vector<TYPECPX> x(kFft);
    EXPECT_EQ(bank.pushSamples(x.data(), 100), OverlapSaveChannelBank::NO_REFERENCE);
    EXPECT_EQ(bank.pushSamples(nullptr, 100), OverlapSaveChannelBank::INPUT_TOO_LONG);
    ASSERT_EQ(bank.createChannel(100000, 1), 0);
    EXPECT_TRUE(bank.isReferenceChannel(0));
    EXPECT_EQ(bank.pushSamples(x.data(), 100), OverlapSaveChannelBank::INPUT_PARTIAL);
    ASSERT_EQ(bank.createChannel(100000, 1), 1);
    ASSERT_EQ(bank.createChannel(100000, 1), 2);
    EXPECT_EQ(bank.createChannel(100000, 1), -1);
    EXPECT_FALSE(bank.hasSpareChannel());
    EXPECT_EQ(bank.getReferenceChannel(), 0);

    // A step of the table: the call, then the reference and running count.
    bank.startChannel(2);
    EXPECT_EQ(bank.getReferenceChannel(), 2);  // the reference (0) was stopped
    bank.startChannel(1);
    EXPECT_EQ(bank.getReferenceChannel(), 2);
    bank.deleteChannel(2);
    EXPECT_EQ(bank.getReferenceChannel(), 1);  // the first running one
    bank.startChannel(0);
    EXPECT_EQ(bank.getReferenceChannel(), 0);  // channel 0 always takes it
    bank.stopChannel(0);
    EXPECT_EQ(bank.getReferenceChannel(), 1);
    EXPECT_EQ(bank.runningChannelCount(), 1);
    bank.stopChannel(1);
    EXPECT_EQ(bank.getReferenceChannel(), -1);
    EXPECT_EQ(bank.pushSamples(x.data(), 100), OverlapSaveChannelBank::NO_REFERENCE);
    bank.deleteChannel(1);
    EXPECT_EQ(bank.getReferenceChannel(), -1);
    EXPECT_TRUE(bank.hasSpareChannel());

    // A processed block with no running channel drops the reference.
    bank.startChannel(0);
    EXPECT_EQ(bank.pushSamples(x.data(), kFft - 200), OverlapSaveChannelBank::INPUT_PARTIAL);
    bank.stopChannel(0);
    bank.startChannel(0);
    // Defaults for free slots and bad indices.
    EXPECT_FLOAT_EQ(bank.getChannelOffset(2), -1.0f);
    EXPECT_FLOAT_EQ(bank.getChannelSampleRate(-1), -1.0f);
    EXPECT_EQ(bank.getChannelOversampling(7), -1);
    EXPECT_FLOAT_EQ(bank.getChannelThreshold(2), -160.0f);
    EXPECT_FALSE(bank.isChannelRunning(2));
    EXPECT_EQ(bank.popChannelBlock(2, -1), nullptr);
    // Input that does not fit is refused whole.
    std::vector<TYPECPX> big(3 * kFft);
    EXPECT_EQ(bank.pushSamples(big.data(), static_cast<int64_t>(big.size())), OverlapSaveChannelBank::INPUT_TOO_LONG);
}

}  // namespace
