// Recycled sample buffers: what comes back from a free list, what the budget
// counts, and what stays hidden from a new owner.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "sampledata/cpxblock.h"

#if defined(__SANITIZE_ADDRESS__)
// Defined only in AddressSanitizer builds, where the use-after-free death test at the end is
// compiled.
#define SAMPLE_TEST_ASAN 1
#endif

namespace {

constexpr size_t kBlockBytes = 1u << 20;  // well above the size from which buffers are recycled

// Byte-by-byte check that proves a recycled buffer was cleared rather than handed back with its
// old contents.
bool allZero(const void* p, size_t bytes) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < bytes; i++)
        if (c[i] != 0) return false;
    return true;
}

// The sample memory budget is process-wide, so the fixture saves it before each test and restores
// it afterwards, since these tests lower it.
class RecycledBuffers : public ::testing::Test {
protected:
    void SetUp() override { saved = sample_memory_budget(); }
    void TearDown() override { set_sample_memory_budget(saved); }
    uint64_t saved = 0;
};

}  // namespace

TEST_F(RecycledBuffers, AFreedBufferComesBackZeroFilledWhenAskedAndCountsInTheBudget) {
    // A 1 GiB budget, so the allocations in this test are never refused for room.
    set_sample_memory_budget(uint64_t(1) << 30);
    // Other live buffers in the process are counted too, so only differences from this baseline
    // are checked.
    const uint64_t used = sample_memory_in_use();
    void* a = alloc_sample_buffer(kBlockBytes);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    // A non-zero pattern, so the zero check after reuse proves the buffer was cleared.
    memset(a, 0xA5, kBlockBytes);
    const uint64_t recycledBefore = sample_memory_recycled();
    // Freeing moves the bytes from in-use to recycled instead of releasing them: in-use falls back
    // by 1 MiB and recycled grows by 1 MiB.
    free_sample_buffer(a);
    EXPECT_EQ(sample_memory_in_use(), used);
    EXPECT_EQ(sample_memory_recycled(), recycledBefore + kBlockBytes);

    // The same size again: the same pages, cleared for a caller that wants zeros.
    void* b = alloc_sample_buffer(kBlockBytes);
    ASSERT_EQ(b, a);
    EXPECT_TRUE(allZero(b, kBlockBytes));
    EXPECT_EQ(sample_memory_recycled(), recycledBefore);
    EXPECT_EQ(sample_memory_in_use(), used + kBlockBytes);
    free_sample_buffer(b);

    // A block whose producer fills it takes the buffer as it is.
    CpxBlock* blk = new_cpx_block_unfilled(kBlockBytes / sizeof(TYPECPX), 1);
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(blk->samples, a);
    EXPECT_EQ(blk->capacity, kBlockBytes / sizeof(TYPECPX));
    EXPECT_EQ(blk->length, 0u);
    EXPECT_EQ(blk->floatdata, 1);
    free_cpx_block(blk);
}

TEST_F(RecycledBuffers, TheFreeListGivesItsRoomBackBeforeAnAllocationFails) {
    const uint64_t base = sample_memory_in_use();
    // Leaves room for sixteen more 1 MiB blocks on top of what is in use and what is recycled.
    set_sample_memory_budget(base + sample_memory_recycled() + 16 * kBlockBytes);
    std::vector<void*> held;
    for (int i = 0; i < 2; i++) held.push_back(alloc_sample_buffer(kBlockBytes));
    for (void* p : held) free_sample_buffer(p);
    // Recycled buffers of another size do not stand in the way of a large one.
    set_sample_memory_budget(base + 4 * kBlockBytes);
    void* big = alloc_sample_memory(4 * kBlockBytes, 64, false);
    ASSERT_NE(big, nullptr);
    // Both recycled buffers were released, and the 4 MiB block now fills the budget, so a further
    // 1 MiB buffer is refused with nullptr.
    EXPECT_EQ(sample_memory_recycled(), 0u);
    EXPECT_EQ(alloc_sample_buffer(kBlockBytes), nullptr);
    free_sample_buffer(big);
    EXPECT_EQ(sample_memory_in_use(), base);
}

// Only samples from length * channels up to capacity * channels are cleared: with 2 channels,
// capacity 70000 and length 1, the first 2 keep 1/-1 and the other 139998 become 0; a full block
// (16 of 16) and an empty one (length 0) are also covered.
TEST(UnfilledSamples, ZeroFillClearsWhatTheProducerLeftOnly) {
    const struct {
        uint32_t channels, capacity, length;
    } cases[] = {{1, 100000, 99999}, {2, 70000, 1}, {1, 16, 16}, {3, 10, 0}};
    for (const auto& c : cases) {
        CpxBlock* b = new_cpx_block_unfilled(c.capacity, c.channels);
        ASSERT_NE(b, nullptr);
        const size_t all = static_cast<size_t>(c.capacity) * c.channels;
        for (size_t i = 0; i < all; i++) b->cpx()[i] = TYPECPX{1.0f, -1.0f};
        b->length = c.length;
        zero_unfilled_samples(b);
        const size_t valid = static_cast<size_t>(c.length) * c.channels;
        for (size_t i = 0; i < all; i++) {
            const float want = i < valid ? 1.0f : 0.0f;
            ASSERT_EQ(b->cpx()[i].re, want) << c.channels << "/" << c.capacity << "/" << c.length << " at " << i;
            ASSERT_EQ(b->cpx()[i].im, -want);
        }
        free_cpx_block(b);
    }
}

TEST(RecycledBuffersThreads, EveryOwnerSeesOnlyItsOwnSamples) {
    // Buffers go round between threads through the free lists; each owner
    // writes its mark, checks it is still there, and frees.
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                // Sizes cycle through 256, 512 and 768 KiB by round and thread, so buffers of
                // mixed sizes pass between the threads.
                const size_t bytes = kBlockBytes / 4 * static_cast<size_t>(1 + (r + t) % 3);
                CpxBlock* b = new_cpx_block_unfilled(static_cast<uint32_t>(bytes / sizeof(TYPECPX)), 1);
                // An allocation refused under the budget only skips the round.
                if (!b) continue;
                const float mark = static_cast<float>(t * kRounds + r);
                // Every 512th sample gets a mark unique to the thread and round (4 threads times
                // 200 rounds give 800 marks); a buffer also handed to another owner would show a
                // foreign mark.
                for (uint32_t i = 0; i < b->capacity; i += 512) b->cpx()[i] = TYPECPX{mark, mark};
                // Lets other threads run while this buffer is held, so they allocate, write and
                // free in the meantime.
                std::this_thread::yield();
                for (uint32_t i = 0; i < b->capacity; i += 512)
                    if (b->cpx()[i].re != mark || b->cpx()[i].im != mark) wrong++;
                free_cpx_block(b);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

#ifdef SAMPLE_TEST_ASAN
TEST(RecycledBuffersDeathTest, AUseAfterFreeIsStillReported) {
    // The threadsafe style runs the death test in a freshly started copy of the test binary rather
    // than a fork of this threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A write into a freed buffer must still end the process with a use-after-poison report, which
    // requires buffers to be poisoned while they sit on the free list.
    EXPECT_DEATH(
        {
            volatile float* p = static_cast<float*>(alloc_sample_buffer(kBlockBytes));
            free_sample_buffer(const_cast<float*>(p));
            p[100] = 1.0f;
        },
        "use-after-poison");
}
#endif
