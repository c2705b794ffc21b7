#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sampledata/cpxblock.h"
#include "sampledata/sampleconvert.h"

// The 16-bit rule, (x - dc) * scale with the scale a block's fullScale gives,
// exact for every row (each is representable in float). Each row converts a
// pair whose second value is -x - 1, so that I and Q are checked apart.
TEST(SampleConvert, SixteenBitRuleTable) {
    struct Case {
        float scale;
        float dcOffset;
        int16_t in;
        float re, im;
    } cases[] = {
        {cs16_scale(0.0f), 0.0f, 1000, 1000.0f, -1001.0f},  // no full scale: unscaled
        {cs16_scale(0.5f), 0.0f, -7, -7.0f, 6.0f},          // below 1: factor 1
        {cs16_scale(32768.0f), 0.0f, 16384, 0.5f, -0.500030517578125f},
        {cs16_scale(32768.0f), 0.0f, -32768, -1.0f, 0.999969482421875f},
        {cs16_scale(1.0f), 2.0f, 5, 3.0f, -8.0f},
        {cs16_scale(128.0f), 127.0f, 255, 1.0f, -2.9921875f},
        {cs16_scale(128.0f), 127.0f, -1, -1.0f, -0.9921875f},
        {1.0f / 32767.0f, 0.0f, 32767, 1.0f, -32768.0f * (1.0f / 32767.0f)},
        {1.0f / 32767.0f, 0.0f, 0, 0.0f, -1.0f / 32767.0f},
        {1.0f / 32767.0f, 0.0f, -32768, -32768.0f * (1.0f / 32767.0f), 32767.0f * (1.0f / 32767.0f)},
    };
    for (const Case& c : cases) {
        const int16_t pair[2] = {c.in, static_cast<int16_t>(-c.in - 1)};
        TYPECPX out{99.0f, 99.0f};
        cs16_to_cpx(pair, &out, 1, c.scale, c.dcOffset);
        EXPECT_EQ(out.re, c.re) << "in " << c.in << " scale " << c.scale << " dc " << c.dcOffset;
        EXPECT_EQ(out.im, c.im) << "im of " << c.in;
    }
}

// Pairs stay paired and in order, and nothing past n is written: unscaled,
// each output sample is its input pair.
TEST(SampleConvert, ConvertsExactlyNPairsInOrder) {
    std::vector<int16_t> in;
    for (int i = 0; i < 16; i++) in.push_back(static_cast<int16_t>(i * 100 - 800));
    std::vector<TYPECPX> out(9, TYPECPX{-5.0f, -5.0f});
    cs16_to_cpx(in.data(), out.data(), 8, 1.0f, 0.0f);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(out[i].re, in[2 * i]) << i;
        EXPECT_EQ(out[i].im, in[2 * i + 1]) << i;
    }
    EXPECT_EQ(out[8].re, -5.0f);
    EXPECT_EQ(out[8].im, -5.0f);
    cs16_to_cpx(in.data(), out.data(), 0, 0.5f, 3.0f);  // n = 0 writes nothing
    EXPECT_EQ(out[0].re, -800.0f);
}
