// The arenas of engine heaps: the normal build runs on them, their blocks hold
// what was written, an ended arena's pages go back to the system, and a heap
// destroyed without freeing its blocks still runs its finalizers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/heaparena.h"
#include "dukext.h"
#include "js/dukthread.h"
#include "js/sandbox.h"
#include "testsupport.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
    return -1;
}

// The normal build is linked with the allocator that has arenas; a
// sanitizer's build must not be, so that the sanitizer sees every block.
TEST(HeapArena, OnlyTheNormalBuildHasArenas) {
    EXPECT_EQ(HeapArena::available(), !kSanitized);
    HeapArena arena;
    EXPECT_EQ(arena.separate(), !kSanitized);
}

TEST(HeapArena, BlocksHoldWhatWasWrittenThroughResizes) {
    HeapArena arena;
    const size_t sizes[] = {1, 24, 100, 4000, 70000, 3u << 20};
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    for (size_t n : sizes) {
        auto* p = static_cast<unsigned char*>(arena.alloc(n));
        ASSERT_NE(p, nullptr) << n;
        for (size_t i = 0; i < n; i++) p[i] = static_cast<unsigned char>(i * 7 + n);
        blocks.push_back({p, n});
    }
    for (auto& b : blocks) {
        // Larger, then smaller than it was: the common prefix stays.
        auto* grown = static_cast<unsigned char*>(arena.resize(b.first, b.second * 3 + 5));
        ASSERT_NE(grown, nullptr);
        auto* shrunk = static_cast<unsigned char*>(arena.resize(grown, b.second / 2 + 1));
        ASSERT_NE(shrunk, nullptr);
        for (size_t i = 0; i < b.second / 2 + 1; i++)
            ASSERT_EQ(shrunk[i], static_cast<unsigned char>(i * 7 + b.second)) << b.second << " at " << i;
        arena.release(shrunk);
    }
    EXPECT_EQ(arena.resize(nullptr, 0), nullptr);
    arena.release(nullptr);
}

// What the blocks of an ended arena held goes back to the system within a few
// seconds, although none of them was freed one by one.
TEST(HeapArena, AnEndedArenasPagesGoBack) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory itself";
    constexpr size_t kBlock = 1000;
    constexpr size_t kBlocks = 200000;  // about 200 MB
    const long before = residentKiB();
    {
        HeapArena arena;
        ASSERT_TRUE(arena.separate());
        for (size_t i = 0; i < kBlocks; i++) {
            void* p = arena.alloc(kBlock);
            ASSERT_NE(p, nullptr);
            memset(p, 1, kBlock);
        }
        EXPECT_GT(residentKiB() - before, 150 * 1024);
    }
    // The allocator's decay is about a second; a loaded machine gets ten.
    EXPECT_TRUE(waitUntil([&] { return residentKiB() - before < 40 * 1024; }, 10000))
        << residentKiB() - before << " KiB more than before";
}

int g_finalized = 0;
duk_ret_t countFinalized(duk_context*) {
    g_finalized++;
    return 0;
}

// A heap destroyed without freeing its blocks runs its finalizers as a
// destroyed heap does; its arena then serves the next heap.
TEST(HeapArena, HeapDestroyedUnfreedRunsItsFinalizers) {
    if (kSanitized) GTEST_SKIP() << "without arenas a heap frees its blocks one by one";
    auto arena = std::make_unique<HeapArena>();
    for (int round = 0; round < 2; round++) {
        DukThread dt;
        dt.budget = kSandboxBudget;
        dt.arena = arena.get();
        duk_context* ctx = duk_create_heap(sandbox_alloc, sandbox_realloc, sandbox_free, &dt, sandbox_fatal);
        ASSERT_NE(ctx, nullptr);
        duk_push_c_function(ctx, countFinalized, 1);
        duk_put_global_string(ctx, "fin");
        ASSERT_EQ(duk_peval_string(ctx,
                                   "var kept = [];"
                                   "for (var i = 0; i < 1000; i++) { var o = {i: i, s: 'x' + i};"
                                   " Duktape.fin(o, fin); kept.push(o); }"
                                   "kept.length"),
                  0);
        EXPECT_EQ(duk_get_int(ctx, -1), 1000);
        duk_pop(ctx);
        g_finalized = 0;
        duk_ext_destroy_heap_unfreed(ctx);
        EXPECT_EQ(g_finalized, 1000) << "round " << round;
        // Reset, the arena waits for the next heap.
        arena.reset();
        arena.reset(new HeapArena());
    }
}

}  // namespace
