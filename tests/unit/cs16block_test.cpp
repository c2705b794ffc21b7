// The 16-bit block life cycle and the owning block pointers.
#include <gtest/gtest.h>

#include <cstdint>

#include "sampledata/cpxblock.h"

TEST(CS16Block, NewFreeAndAdoption) {
    struct Case {
        uint32_t n, channels;
        uint32_t wantChannels;
    } cases[] = {{1, 1, 1}, {4096, 1, 1}, {100, 3, 3}, {7, 0, 1}};
    for (const Case& c : cases) {
        CS16BlockPtr b(new_cs16_block(c.n, c.channels));
        ASSERT_NE(b, nullptr) << c.n << "x" << c.channels;
        EXPECT_EQ(b->capacity, c.n);
        EXPECT_EQ(b->channels, c.wantChannels);
        EXPECT_EQ(b->length, 0u);
        ASSERT_NE(b->samples, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->samples) % 64, 0u);
        const size_t values = 2 * static_cast<size_t>(c.n) * c.wantChannels;
        size_t nonZero = 0;
        for (size_t i = 0; i < values; i++) nonZero += b->samples[i] != 0;
        EXPECT_EQ(nonZero, 0u) << c.n << "x" << c.channels;
        b->samples[values - 1] = 1;  // the whole range is writable (ASan checks the bound)
    }

    CS16BlockPtr empty(new_cs16_block(0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->samples, nullptr);
    EXPECT_EQ(empty->capacity, 0u);

    // Sizes whose bytes do not fit the address space are refused before allocating.
    EXPECT_EQ(new_cs16_block(UINT32_MAX, UINT32_MAX), nullptr);
    EXPECT_EQ(new_cs16_block(1u << 31, 1u << 31), nullptr);
    free_cs16_block(nullptr);
    EXPECT_EQ(cpx_block_from_cs16(nullptr), nullptr);

    // Adoption keeps the pairs (the same buffer) and the stream description.
    CS16Block* raw = new_cs16_block(8);
    ASSERT_NE(raw, nullptr);
    for (int i = 0; i < 10; i++) raw->samples[i] = static_cast<int16_t>(i - 5);
    raw->length = 5;
    raw->timestamp = 1234567;
    raw->centerFrequency = 433920000;
    raw->sampleRate = 2400000;
    raw->fullScale = 2048.0f;
    raw->dcOffset = 127.5f;
    int16_t* pairs = raw->samples;
    const uint32_t before = next_block_id();
    CpxBlockPtr block(cpx_block_from_cs16(raw));
    ASSERT_NE(block, nullptr);
    EXPECT_GT(block->id, before);
    EXPECT_EQ(block->floatdata, 0);
    EXPECT_EQ(block->cs16(), pairs);
    EXPECT_EQ(block->channels, 1u);
    EXPECT_EQ(block->length, 5u);
    EXPECT_EQ(block->capacity, 5u);
    EXPECT_EQ(block->timestamp, 1234567);
    EXPECT_EQ(block->centerFrequency, 433920000);
    EXPECT_EQ(block->sampleRate, 2400000u);
    EXPECT_EQ(block->fullScale, 2048.0f);
    EXPECT_EQ(block->dcOffset, 127.5f);
    EXPECT_EQ(block->attribute, nullptr);
    for (int i = 0; i < 10; i++) EXPECT_EQ(block->cs16()[i], i - 5) << i;
    // The adopted block converts like any 16-bit block.
    ASSERT_TRUE(do_cs16_to_f32(block.get()));
    EXPECT_EQ(block->cpx()[0].re, -0.064697265625f);  // (-5 - 127.5) / 2048
}
