// Sample records, and the sample buffers with their budget and free lists.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "sampledata/cpxblock.h"
#include "sampledata/sampleconvert.h"
#include "testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
// Set only in AddressSanitizer builds; the death test at the end of the file is compiled only
// then.
#define SAMPLE_TEST_ASAN 1
#endif

namespace {

// Wraps interleaved 16-bit I/Q values in a block marked as not float. The block has length =
// capacity = values / 2 / channels; for example, {in, in} with one channel gives one pair. It is
// created without a buffer and then given one from alloc_sample_buffer, so the pairs count in the
// sample budget.
CpxBlock* cs16_block(const std::vector<int16_t>& pairs, float fullScale, float dcOffset, uint32_t channels = 1) {
    const uint32_t n = static_cast<uint32_t>(pairs.size() / 2 / channels);
    CpxBlock* b = new_cpx_block(0, channels);
    b->floatdata = 0;
    b->samples = alloc_sample_buffer(pairs.size() * sizeof(int16_t));
    memcpy(b->samples, pairs.data(), pairs.size() * sizeof(int16_t));
    b->length = b->capacity = n;
    b->fullScale = fullScale;
    b->dcOffset = dcOffset;
    return b;
}

}  // namespace

// Two channels at capacity 16 give 32 complex slots. All of them must start at zero, and the
// buffer must be 64-byte aligned.
TEST(CpxBlock, NewBlockIsZeroedAndNumbered) {
    CpxBlock* a = new_cpx_block(16, 2);
    CpxBlock* b = new_cpx_block(16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // One process-wide counter numbers the blocks; other threads of the
    // process (the streams of radios that earlier tests left in the device
    // registry) draw from it too, so b's number is a later one, not always
    // the next.
    EXPECT_GT(b->id, a->id);
    EXPECT_EQ(a->channels, 2u);
    EXPECT_EQ(a->capacity, 16u);
    EXPECT_EQ(a->length, 0u);
    EXPECT_EQ(a->floatdata, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->samples) % 64, 0u);
    // 32 = capacity 16 × 2 channels, so the loop covers the whole buffer.
    for (uint32_t i = 0; i < 32; i++) {
        EXPECT_EQ(a->cpx()[i].re, 0.0f);
        EXPECT_EQ(a->cpx()[i].im, 0.0f);
    }
    EXPECT_EQ(a->attribute, nullptr);
    EXPECT_EQ(a->timestamp, 0);
    EXPECT_EQ(a->fullScale, 0.0f);
    free_cpx_block(a);
    free_cpx_block(b);
}

// A capacity of 0 gives a block with no buffer, which serves as the end-of-stream marker. It still
// gets an id, and it passes through a CpxSampleQueue unchanged.
TEST(CpxBlock, EndOfStreamMarkerHasNoBuffer) {
    CpxBlock* m = new_cpx_block(0, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->samples, nullptr);
    EXPECT_EQ(m->length, 0u);
    EXPECT_GT(m->id, 0u);
    CpxSampleQueue q("eos", 10);
    q.push(m);
    CpxBlock* got = q.pop();
    EXPECT_EQ(got, m);
    EXPECT_EQ(got->length, 0u);
    free_cpx_block(got);
}

// A copy gets its own sample buffer and its own attribute string, and keeps the id and the stream
// fields. Its capacity shrinks to the length, here from 8 to 5.
TEST(CpxBlock, CopyOwnsItsSamplesAndAttribute) {
    CpxBlock* src = new_cpx_block(8, 2);
    src->length = 5;  // channels at 0 and 5
    // 10 = length 5 × 2 channels, which is the part the copy keeps.
    for (uint32_t i = 0; i < 10; i++) src->cpx()[i] = TYPECPX{float(i), -float(i)};
    src->attribute = strdup("{\"a\":1}");
    src->centerFrequency = 145800000;
    src->sampleRate = 250000;
    src->gpsFix = 1;
    src->altitude = 123.5;
    CpxBlock* copy = copy_cpx_block(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->id, src->id);
    EXPECT_EQ(copy->capacity, 5u);
    EXPECT_EQ(copy->length, 5u);
    EXPECT_EQ(copy->channels, 2u);
    EXPECT_EQ(copy->centerFrequency, 145800000);
    EXPECT_EQ(copy->altitude, 123.5);
    EXPECT_NE(copy->samples, src->samples);
    EXPECT_NE(copy->attribute, src->attribute);
    // src is freed before the copy is read, so the checks below pass only if the copy shares no
    // memory with it.
    free_cpx_block(src);
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(copy->cpx()[i].re, float(i));
    EXPECT_STREQ(copy->attribute, "{\"a\":1}");
    free_cpx_block(copy);

    // Copying a block that has no buffer gives another block without one.
    CpxBlock* empty = new_cpx_block(0, 1);
    CpxBlock* emptyCopy = copy_cpx_block(empty);
    EXPECT_EQ(emptyCopy->samples, nullptr);
    free_cpx_block(empty);
    free_cpx_block(emptyCopy);
}

// The conversion is (x - dcOffset) / fullScale, with any fullScale below 1 treated as 1. For
// example, fullScale 1 and dcOffset 2 turn 5 into 3, and fullScale 32768 turns -32768 into -1.
TEST(CpxBlock, SixteenBitRule) {
    struct Case {
        float fullScale, dcOffset;
        int16_t in;
        float out;
    } cases[] = {
        {0.0f, 0.0f, 1000, 1000.0f},     // default: unscaled
        {0.5f, 0.0f, 1000, 1000.0f},     // below 1: factor 1
        {32768.0f, 0.0f, 16384, 0.5f},
        {1.0f, 2.0f, 5, 3.0f},
        {32768.0f, 0.0f, -32768, -1.0f},
    };
    for (const Case& c : cases) {
        // One pair {in, in}, so re and im must both come out as c.out.
        CpxBlock* b = cs16_block({c.in, c.in}, c.fullScale, c.dcOffset);
        ASSERT_TRUE(do_cs16_to_f32(b));
        EXPECT_EQ(b->floatdata, 1);
        EXPECT_FLOAT_EQ(b->cpx()[0].re, c.out) << c.fullScale << " " << c.dcOffset << " " << c.in;
        EXPECT_FLOAT_EQ(b->cpx()[0].im, c.out);
        free_cpx_block(b);
    }
}

TEST(CpxBlock, SixteenBitConversionOfEveryValueAtAnyLengthAndAlignment) {
    // Every 16-bit value, converted at lengths and output offsets that leave
    // partial vectors and unaligned stores, by both conversions.
    std::vector<int16_t> in(65536 + 2);
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<int16_t>(i - 32768);
    const float offsets[] = {0.0f, 2.0f, -0.5f};
    // 32769 pairs read all 65538 input values; counts of 3 and 1 end inside a vector width.
    const size_t counts[] = {32769, 3, 1};
    for (float dc : offsets) {
        for (size_t n : counts) {
            // A shift of 1 moves every store by one TYPECPX, so the output is no longer aligned.
            for (size_t shift : {0u, 1u}) {
                for (bool uncached : {false, true}) {
                    // One spare element preset to 7 catches a write past n: it sits at index n
                    // when the shift is 0 and at index 0 when the shift is 1.
                    std::vector<TYPECPX> out(n + 1, TYPECPX{7.0f, 7.0f});
                    const float k = cs16_scale(32768.0f);
                    if (uncached)
                        cs16_to_cpx_uncached(in.data(), out.data() + shift, n, k, dc);
                    else
                        cs16_to_cpx(in.data(), out.data() + shift, n, k, dc);
                    for (size_t i = 0; i < n; i++) {
                        // The rule: (x - dcOffset) * k, each step in single precision.
                        const float re = (static_cast<float>(in[2 * i]) - dc) * k;
                        const float im = (static_cast<float>(in[2 * i + 1]) - dc) * k;
                        // Exact equality: both conversions must match the single-precision formula
                        // bit for bit, not merely closely.
                        ASSERT_EQ(out[shift + i].re, re) << dc << " " << n << " " << i;
                        ASSERT_EQ(out[shift + i].im, im) << dc << " " << n << " " << i;
                    }
                    EXPECT_EQ(out[shift ? 0 : n].re, 7.0f) << "a store beyond the samples";
                }
            }
        }
    }
}

// Four threads draw 5000 ids each; all 20000 must be distinct in the set, so no id is ever handed
// out twice.
TEST(CpxBlock, BlockCounterIsAtomic) {
    std::vector<std::thread> threads;
    std::vector<std::vector<uint32_t>> ids(4);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; i++) ids[t].push_back(next_block_id());
        });
    for (auto& th : threads) th.join();
    std::set<uint32_t> all;
    for (auto& v : ids) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 20000u);
}

// A float block of 3 samples starts zeroed; a capacity of 0 gives no buffer at all.
TEST(FloatBlockRecord, NewAndFree) {
    FloatBlock* f = new_float_block(3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->capacity, 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(f->samples[i], 0.0f);
    free_float_block(f);
    FloatBlock* e = new_float_block(0);
    EXPECT_EQ(e->samples, nullptr);
    free_float_block(e);
}

// ---- the process-wide budget of sample buffers ------------------------------

namespace {

// Sets a budget for one test and puts the one before back.
class SampleBudget : public ::testing::Test {
protected:
    // SetUp saves the budget and TearDown restores it, so later tests see the old limit even when
    // this test fails.
    void SetUp() override { saved = sample_memory_budget(); }
    void TearDown() override { set_sample_memory_budget(saved); }
    uint64_t saved = 0;
};

}  // namespace

// Accepted forms are a decimal count with an optional K, M or G suffix in either case, with
// surrounding spaces allowed. Anything else gives 0, including null, a sign, a fraction or an
// extra B. So does a value past 64 bits: 17179869184 is 2^34, and 2^34 G is 2^64 bytes.
TEST(SampleMemorySize, Texts) {
    struct Case {
        const char* text;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"1048576", 1048576},        {"64K", 64u << 10},         {"64k", 64u << 10},
        {"80M", 80u << 20},          {"3G", uint64_t(3) << 30},  {" 12M ", 12u << 20},
        {"0", 0},                    {"", 0},                    {"lots", 0},
        {"-5M", 0},                  {"5T", 0},                  {"5MB", 0},
        {"1.5G", 0},                 {"18446744073709551616", 0}, {"17179869184G", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_sample_memory_size(c.text), c.bytes) << (c.text ? c.text : "null");
}

// The budget allows 1 MiB above current use. One 600 KiB buffer fits, but a second (1200 KiB in
// all) does not. Neither does a 640 KiB block of either kind, while 1000 × 2 complex samples do
// fit.
TEST_F(SampleBudget, AllocationsBeyondTheBudgetFailAndFreedBuffersGiveTheirRoomBack) {
    const uint64_t base = sample_memory_in_use();
    set_sample_memory_budget(base + (1 << 20));
    void* a = alloc_sample_buffer(600 << 10);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(sample_memory_in_use(), base + (600 << 10));
    EXPECT_EQ(alloc_sample_buffer(600 << 10), nullptr);
    EXPECT_EQ(new_cpx_block(80 << 10, 1), nullptr);  // 640 KiB of samples
    EXPECT_EQ(new_float_block(160 << 10), nullptr);
    CpxBlock* small = new_cpx_block(1000, 2);
    ASSERT_NE(small, nullptr);
    free_sample_buffer(a);
    // With a freed, 700 KiB plus the small block fits again; the requested 4096-byte alignment is
    // honoured.
    void* b = alloc_sample_memory(700 << 10, 4096, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 4096, 0u);
    free_sample_buffer(b);
    free_cpx_block(small);
    EXPECT_EQ(sample_memory_in_use(), base);
    // Freeing memory the budget never counted changes nothing.
    free_sample_buffer(malloc(64));
    EXPECT_EQ(sample_memory_in_use(), base);
}

// Eight threads each ask four times for 64 KiB against room for ten pieces, so exactly ten
// requests succeed whatever the interleaving. The slots of failed requests stay nullptr.
TEST_F(SampleBudget, ThreadsAllocatingAtOnceStayWithinIt) {
    const uint64_t base = sample_memory_in_use();
    const size_t piece = 64 << 10;
    set_sample_memory_budget(base + 10 * piece);
    std::atomic<int> got{0};
    std::vector<std::thread> threads;
    std::vector<void*> buffers(8 * 4, nullptr);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; i++) {
                buffers[t * 4 + i] = alloc_sample_buffer(piece);
                if (buffers[t * 4 + i]) got++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(got.load(), 10);
    EXPECT_EQ(sample_memory_in_use(), base + 10 * piece);
    for (void* p : buffers) free_sample_buffer(p);
    EXPECT_EQ(sample_memory_in_use(), base);
}

// ---- recycled buffers and the budget ------------------------------------------

namespace {
constexpr size_t kBlockBytes = 1u << 20;  // well above the size from which buffers are recycled

// Byte-by-byte check that a buffer holds only zeros.
bool allZero(const void* p, size_t bytes) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < bytes; i++)
        if (c[i] != 0) return false;
    return true;
}
}  // namespace

// A budget of 1 GiB leaves room to spare. After the free, the bytes leave the in-use count but
// show up in the recycled count instead.
TEST_F(SampleBudget, RecycledAFreedBufferComesBackZeroFilledWhenAskedAndCountsInTheBudget) {
    set_sample_memory_budget(uint64_t(1) << 30);
    const uint64_t used = sample_memory_in_use();
    void* a = alloc_sample_buffer(kBlockBytes);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    // The 0xA5 fill makes a reused buffer that was not cleared show up in the check below.
    memset(a, 0xA5, kBlockBytes);
    const uint64_t recycledBefore = sample_memory_recycled();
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

// The budget first leaves room for two 1 MiB buffers to be made and freed into the free list. It
// then drops to 4 MiB above base, so the 4 MiB request fits only after the recycled buffers give
// their room back, which recycled == 0 confirms.
TEST_F(SampleBudget, RecycledTheFreeListGivesItsRoomBackBeforeAnAllocationFails) {
    const uint64_t base = sample_memory_in_use();
    set_sample_memory_budget(base + sample_memory_recycled() + 16 * kBlockBytes);
    std::vector<void*> held;
    for (int i = 0; i < 2; i++) held.push_back(alloc_sample_buffer(kBlockBytes));
    for (void* p : held) free_sample_buffer(p);
    // Recycled buffers of another size do not stand in the way of a large one.
    set_sample_memory_budget(base + 4 * kBlockBytes);
    void* big = alloc_sample_memory(4 * kBlockBytes, 64, false);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(sample_memory_recycled(), 0u);
    // The 4 MiB buffer fills the whole budget, so even 1 MiB more is refused.
    EXPECT_EQ(alloc_sample_buffer(kBlockBytes), nullptr);
    free_sample_buffer(big);
    EXPECT_EQ(sample_memory_in_use(), base);
}

TEST_F(SampleBudget, RecycledBuffersGoBackWhenTheProcessAllocatesNoMore) {
    // Two bursts, each followed by no allocation at all: the free list is
    // empty again within 7 s of the last free (buffers are due after 5 s),
    // the second time after the list had been empty.
    set_sample_memory_budget(uint64_t(1) << 30);
    for (int burst = 0; burst < 2; burst++) {
        std::vector<void*> held;
        // Sizes cycle through 1, 2 and 3 MiB, 24 MiB in all, so the free list holds buffers of
        // several sizes.
        for (int i = 0; i < 12; i++) held.push_back(alloc_sample_buffer(kBlockBytes * (1 + i % 3)));
        for (void* p : held) ASSERT_NE(p, nullptr);
        for (void* p : held) free_sample_buffer(p);
        ASSERT_GT(sample_memory_recycled(), 0u) << "burst " << burst;
        EXPECT_TRUE(waitUntil([] { return sample_memory_recycled() == 0; }, 7000))
            << "burst " << burst << ": still held 7 s after the last free";
    }
}

// Only samples from length × channels up to capacity × channels are cleared. For example, {3, 10,
// 0} clears all 30 slots and {1, 16, 16} clears none.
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
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                // Buffers of 256, 512 and 768 KiB, with each thread at a different point in the
                // cycle, so buffers of every size pass between threads.
                const size_t bytes = kBlockBytes / 4 * static_cast<size_t>(1 + (r + t) % 3);
                CpxBlock* b = new_cpx_block_unfilled(static_cast<uint32_t>(bytes / sizeof(TYPECPX)), 1);
                if (!b) continue;
                made++;
                const float mark = static_cast<float>(t * kRounds + r);
                // Marking every 512th sample touches each part of the buffer at little cost.
                for (uint32_t i = 0; i < b->capacity; i += 512) b->cpx()[i] = TYPECPX{mark, mark};
                std::this_thread::yield();
                for (uint32_t i = 0; i < b->capacity; i += 512)
                    if (b->cpx()[i].re != mark || b->cpx()[i].im != mark) wrong++;
                free_cpx_block(b);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // A few blocks in flight sit far below the sample budget: every one is had.
    EXPECT_EQ(made.load(), kThreads * kRounds);
    EXPECT_EQ(wrong.load(), 0);
}

#ifdef SAMPLE_TEST_ASAN
// In an AddressSanitizer build a freed buffer is poisoned, so the write after the free must end in
// a report. The threadsafe style re-runs the test binary for the death statement, which suits a
// process that already has threads.
TEST(RecycledBuffersDeathTest, AUseAfterFreeIsStillReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            volatile float* p = static_cast<float*>(alloc_sample_buffer(kBlockBytes));
            free_sample_buffer(const_cast<float*>(p));
            p[100] = 1.0f;
        },
        "use-after-poison");
}
#endif
