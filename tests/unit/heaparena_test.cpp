// The arenas of engine heaps: the normal build runs on them, their blocks hold
// what was written, an ended arena's pages go back to the system, so do those
// of a copy that a growing object left behind, and a heap destroyed without
// freeing its blocks still runs its finalizers.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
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
        arena.release(shrunk, b.second / 2 + 1);
    }
    EXPECT_EQ(arena.resize(nullptr, 0), nullptr);
    arena.release(nullptr, 0);
}

// Fills a separate arena with about 200 MB of small blocks and ends it with
// all of them held, none freed one by one; *held is the resident KiB just
// before its end.
void endAnArenaOfSmallBlocks(std::unique_ptr<HeapArena> arena, long* held) {
    constexpr size_t kBlock = 1000;
    constexpr size_t kBlocks = 200000;  // about 200 MB
    ASSERT_TRUE(arena->separate());
    for (size_t i = 0; i < kBlocks; i++) {
        void* p = arena->alloc(kBlock);
        ASSERT_NE(p, nullptr);
        memset(p, 1, kBlock);
    }
    *held = residentKiB();
}
void endAnArenaOfSmallBlocks(long* held) { endAnArenaOfSmallBlocks(std::make_unique<HeapArena>(), held); }

// What the blocks of an ended arena held goes back to the system within a few
// seconds, although none of them was freed one by one. (An arena that an
// earlier heap handed on may hold some of its free pages still: they are
// reused, and go back with the rest.) Heaps that end one after another, each
// on an arena of its own while the others still live: the allocator gives
// the arenas' pages back from several threads of its own, each serving a
// share of the arenas, and one of them may have nothing else to do.
TEST(HeapArena, AnEndedArenasPagesGoBack) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory itself";
    std::vector<std::unique_ptr<HeapArena>> arenas;
    for (int i = 0; i < 4; i++) arenas.push_back(std::make_unique<HeapArena>());
    for (auto& arena : arenas) {
        SCOPED_TRACE(&arena - arenas.data());
        const long before = residentKiB();
        long held = 0;
        ASSERT_NO_FATAL_FAILURE(endAnArenaOfSmallBlocks(std::move(arena), &held));
        EXPECT_GT(held - before, 100 * 1024);
        // The allocator's decay is about a second; a loaded machine gets ten.
        EXPECT_TRUE(waitUntil(
            [&] { return residentKiB() - before < 40 * 1024 && held - residentKiB() > 150 * 1024; }, 10000))
            << residentKiB() - before << " KiB more than before, " << held - residentKiB() << " KiB given back";
    }
}

// How many of the whole pages within [p, p + n) are resident (none where the
// range is no longer mapped).
size_t residentPages(const void* p, size_t n) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) / page * page;
    std::vector<unsigned char> in((end - begin) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return 0;
    size_t count = 0;
    for (unsigned char c : in) count += c & 1;
    return count;
}

// Ends a heap that held many small blocks: its arena, reset, is the next
// heap's, while the allocator's background thread is giving the pages it
// left back to the system (on its decay, a part at a time).
void endAHeapOfSmallBlocks() {
    long held = 0;
    ASSERT_NO_FATAL_FAILURE(endAnArenaOfSmallBlocks(&held));
    ASSERT_TRUE(waitUntil([&] { return residentKiB() < held - 30 * 1024; }, 10000));
}

// A heap's large block that the engine leaves behind for its copy a little
// larger (an array's growth step) goes back to the system as it is freed; a
// block replaced within its size class, or freed after a value of quite
// another size was made, stays for the next block to reuse. Through the heap
// allocator, as an engine heap uses its arena: a new one, and one that another
// heap handed on just before (kept idle, reset).
TEST(HeapArena, ACopyLeftBehindGoesBackAtOnce) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory itself";
    struct Case {
        const char* what;
        size_t freed;
        size_t made;  // before the free, as a copy of the freed block
        bool back;
    };
    const Case cases[] = {
        {"an eighth larger", 9u << 20, (9u << 20) + (9u << 17), true},
        {"a page larger, within the size class", 9u << 20, (9u << 20) + 4096, false},
        {"twice as large", 4u << 20, 8u << 20, false},
    };
    const long start = residentKiB();
    // Three heaps handed on: the background thread may be between two of
    // its steps when a copy is freed.
    for (int handedOn = 0; handedOn < 4; handedOn++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(handedOn ? "arena handed on by a heap that just ended" : "arena as it comes");
            if (handedOn) endAHeapOfSmallBlocks();
            HeapArena arena;
            ASSERT_TRUE(arena.separate());
            DukThread dt;
            dt.budget = kSandboxBudget;
            dt.arena = &arena;
            void* old = sandbox_alloc(&dt, c.freed);
            ASSERT_NE(old, nullptr) << c.what;
            memset(old, 1, c.freed);
            void* copy = sandbox_alloc(&dt, c.made);
            ASSERT_NE(copy, nullptr) << c.what;
            memcpy(copy, old, c.freed);
            memset(static_cast<char*>(copy) + c.freed, 2, c.made - c.freed);
            const size_t pages = residentPages(old, c.freed);
            ASSERT_GT(pages, 0u) << c.what;
            sandbox_free(&dt, old);
            const size_t left = residentPages(old, c.freed);
            if (c.back) {
                EXPECT_LT(left, pages / 100) << c.what << ": " << left << " of " << pages << " pages still resident";
            } else {
                EXPECT_GT(left, pages * 9 / 10) << c.what << ": " << left << " of " << pages << " pages still resident";
            }
            sandbox_free(&dt, copy);
        }
    }
    // What the ended heaps left goes back before the next test measures.
    EXPECT_TRUE(waitUntil([&] { return residentKiB() - start < 40 * 1024; }, 10000))
        << residentKiB() - start << " KiB more than before";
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
