// The sandbox allocator of task heaps: the byte budget and its edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "js/jstask.h"

namespace {

const char* kAllocRefused = "Sandbox maximum allocation size reached, %ld requested in sandbox_alloc\n";
const char* kReallocRefused = "Sandbox maximum allocation size reached, %ld requested in sandbox_realloc\n";

std::string refusal(const char* fmt, uint64_t size) {
    char buf[160];
    snprintf(buf, sizeof(buf), fmt, static_cast<long>(size));
    return buf;
}

class Sandbox : public ::testing::Test {
protected:
    void SetUp() override { dt.budget = kSandboxBudget; }
    uint64_t used() const { return dt.usedBytes.load(); }
    DukThread dt;
};

TEST_F(Sandbox, BudgetIsReachedExactlyAndNotPassed) {
    ASSERT_EQ(kSandboxBudget, 33554432u);
    testing::internal::CaptureStderr();
    void* whole = sandbox_alloc(&dt, kSandboxBudget);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(err, "");
    EXPECT_EQ(used(), kSandboxBudget);
    // The whole block is usable (header not counted, not overlapping).
    memset(whole, 0xA5, kSandboxBudget);

    testing::internal::CaptureStderr();
    EXPECT_EQ(sandbox_alloc(&dt, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), refusal(kAllocRefused, 1));
    EXPECT_EQ(used(), kSandboxBudget);

    sandbox_free(&dt, whole);
    EXPECT_EQ(used(), 0u);
}

TEST_F(Sandbox, OneByteOverTheBudgetIsRefused) {
    void* a = sandbox_alloc(&dt, kSandboxBudget - 100);
    void* b = sandbox_alloc(&dt, 100);  // reaches the budget exactly
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    sandbox_free(&dt, b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sandbox_alloc(&dt, 101), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), refusal(kAllocRefused, 101));
    EXPECT_EQ(used(), kSandboxBudget - 100);
    sandbox_free(&dt, a);
    EXPECT_EQ(used(), 0u);
}

TEST_F(Sandbox, HugeRequestsCannotWrapTheCheck) {
    void* a = sandbox_alloc(&dt, 1000);
    ASSERT_NE(a, nullptr);
    const duk_size_t huge[] = {std::numeric_limits<duk_size_t>::max(), std::numeric_limits<duk_size_t>::max() - 500,
                               static_cast<duk_size_t>(1) << 63};
    for (duk_size_t h : huge) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(sandbox_alloc(&dt, h), nullptr);
        EXPECT_EQ(sandbox_realloc(&dt, a, h), nullptr);
        EXPECT_EQ(sandbox_realloc(&dt, nullptr, h), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("in sandbox_alloc"), std::string::npos) << err;
        EXPECT_NE(err.find("in sandbox_realloc"), std::string::npos) << err;
        EXPECT_EQ(used(), 1000u);
    }
    sandbox_free(&dt, a);
    EXPECT_EQ(used(), 0u);
}

TEST_F(Sandbox, ReallocRefusalKeepsTheOldBlockAndItsCount) {
    char* p = static_cast<char*>(sandbox_alloc(&dt, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++) p[i] = static_cast<char>(i);
    void* rest = sandbox_alloc(&dt, kSandboxBudget - 64);
    ASSERT_NE(rest, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sandbox_realloc(&dt, p, 65), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), refusal(kReallocRefused, 65));
    EXPECT_EQ(used(), kSandboxBudget);
    for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], static_cast<char>(i));
    // Shrinking is always allowed and keeps the contents.
    char* q = static_cast<char*>(sandbox_realloc(&dt, p, 16));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(used(), kSandboxBudget - 48);
    for (int i = 0; i < 16; i++) ASSERT_EQ(q[i], static_cast<char>(i));
    // Growing back to the budget exactly is allowed.
    q = static_cast<char*>(sandbox_realloc(&dt, q, 64));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(used(), kSandboxBudget);
    sandbox_free(&dt, q);
    sandbox_free(&dt, rest);
    EXPECT_EQ(used(), 0u);
}

TEST_F(Sandbox, ReallocToZeroFreesAndNullCases) {
    void* p = sandbox_alloc(&dt, 300);
    ASSERT_NE(p, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sandbox_realloc(&dt, p, 0), nullptr);
    EXPECT_EQ(used(), 0u);
    EXPECT_EQ(sandbox_realloc(&dt, nullptr, 0), nullptr);
    EXPECT_EQ(sandbox_alloc(&dt, 0), nullptr);
    sandbox_free(&dt, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(used(), 0u);

    // A null block with a size is an allocation; its refusal names sandbox_realloc.
    void* n = sandbox_realloc(&dt, nullptr, 40);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(used(), 40u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sandbox_realloc(&dt, nullptr, kSandboxBudget), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), refusal(kReallocRefused, kSandboxBudget));
    sandbox_free(&dt, n);
    EXPECT_EQ(used(), 0u);
}

// At its limit a heap is refused over and over (the engine's retries and
// compactions): the first refusal of such an episode is printed, the others
// counted, and their number printed once the use has fallen an eighth of the
// budget below it. Every refusal is counted in refusedAllocations.
TEST_F(Sandbox, RefusalsAtTheLimitPrintOnceAnEpisode) {
    const uint64_t eighth = kSandboxBudget / 8;
    void* rest = sandbox_alloc(&dt, kSandboxBudget - eighth - 64);
    void* small = sandbox_alloc(&dt, 64);
    void* near = sandbox_alloc(&dt, eighth - 100);  // 100 bytes left
    ASSERT_NE(rest, nullptr);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(near, nullptr);
    for (int episode = 0; episode < 2; episode++) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(sandbox_alloc(&dt, 128), nullptr);
        for (int i = 0; i < 1000; i++) {
            EXPECT_EQ(sandbox_alloc(&dt, 101), nullptr);
            EXPECT_EQ(sandbox_realloc(&dt, small, 200), nullptr);
        }
        // What comes and goes at the limit does not end the episode.
        sandbox_free(&dt, small);
        small = sandbox_alloc(&dt, 64);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(sandbox_alloc(&dt, 128), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), refusal(kAllocRefused, 128));
        EXPECT_EQ(dt.refusedAllocations.load(), 2002u * (episode + 1));
        // Falling an eighth of the budget below it ends the episode.
        testing::internal::CaptureStderr();
        sandbox_free(&dt, near);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Sandbox maximum allocation size reached 2001 more times\n");
        near = sandbox_alloc(&dt, eighth - 100);
        ASSERT_NE(near, nullptr);
    }
    // With more room left a refused request is too large on its own, and no
    // episode begins: the same request asked again and again is printed once,
    // then counted until another request is refused or the task ends.
    sandbox_free(&dt, near);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) EXPECT_EQ(sandbox_alloc(&dt, eighth + 200), nullptr);
    EXPECT_EQ(sandbox_realloc(&dt, nullptr, eighth + 200), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              refusal(kAllocRefused, eighth + 200) + "Sandbox maximum allocation size reached 2 more times\n" +
                  refusal(kReallocRefused, eighth + 200));
    // The task's end ends the run.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sandbox_realloc(&dt, nullptr, eighth + 200), nullptr);
    sandbox_end_refusal_run(&dt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Sandbox maximum allocation size reached 1 more times\n");
    testing::internal::CaptureStderr();
    sandbox_free(&dt, small);
    sandbox_free(&dt, rest);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(used(), 0u);
}

// The engine's retries of a refused request (after its collections) are the
// same request: printed once, each retry counted in refusedAllocations, and
// at the limit in the episode's count.
TEST_F(Sandbox, RetriesOfARequestPrintOnce) {
    void* rest = sandbox_alloc(&dt, 1000);
    ASSERT_NE(rest, nullptr);
    const uint64_t tooLarge = kSandboxBudget;
    // The same request asked three times: its first is printed, the two
    // others are a run counted with the next other refusal.
    for (int request = 0; request < 3; request++) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(sandbox_alloc(&dt, tooLarge), nullptr);
        dt.gate.retrying = true;
        for (int i = 0; i < 10; i++) EXPECT_EQ(sandbox_alloc(&dt, tooLarge), nullptr);
        dt.gate.retrying = false;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), request == 0 ? refusal(kAllocRefused, tooLarge) : "");
        EXPECT_EQ(dt.refusedAllocations.load(), 11u * (request + 1));
    }
    // A retry of another size is another request (what the engine asks
    // while it collects), and so is a realloc's.
    testing::internal::CaptureStderr();
    dt.gate.retrying = true;
    EXPECT_EQ(sandbox_alloc(&dt, tooLarge + 1), nullptr);
    EXPECT_EQ(sandbox_realloc(&dt, rest, tooLarge + 2), nullptr);
    EXPECT_EQ(sandbox_realloc(&dt, rest, tooLarge + 2), nullptr);
    dt.gate.retrying = false;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Sandbox maximum allocation size reached 2 more times\n" +
                                                          refusal(kAllocRefused, tooLarge + 1) +
                                                          refusal(kReallocRefused, tooLarge + 2));
    // At the limit the retries count in the episode.
    void* near = sandbox_alloc(&dt, kSandboxBudget - 1000 - 100);
    ASSERT_NE(near, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sandbox_alloc(&dt, 200), nullptr);
    dt.gate.retrying = true;
    for (int i = 0; i < 10; i++) EXPECT_EQ(sandbox_alloc(&dt, 200), nullptr);
    dt.gate.retrying = false;
    sandbox_free(&dt, near);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              refusal(kAllocRefused, 200) + "Sandbox maximum allocation size reached 10 more times\n");
    sandbox_free(&dt, rest);
    EXPECT_EQ(used(), 0u);
}

// While the engine makes the error of a failed allocation, the reserve beyond
// the budget serves it, and only it; the reserve's bytes count as any others.
TEST_F(Sandbox, ErrorReserveServesOnlyTheMakingOfTheError) {
    void* full = sandbox_alloc(&dt, kSandboxBudget - 10);
    ASSERT_NE(full, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sandbox_alloc(&dt, 56), nullptr);
    dt.gate.makingError = true;
    void* error = sandbox_alloc(&dt, 56);
    char* scope = static_cast<char*>(sandbox_realloc(&dt, nullptr, 1000));
    ASSERT_NE(error, nullptr);
    ASSERT_NE(scope, nullptr);
    memset(scope, 1, 1000);
    scope = static_cast<char*>(sandbox_realloc(&dt, scope, 2000));
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(used(), kSandboxBudget - 10 + 56 + 2000);
    // Not beyond the reserve.
    EXPECT_EQ(sandbox_alloc(&dt, kSandboxErrorReserve), nullptr);
    EXPECT_EQ(sandbox_realloc(&dt, scope, kSandboxErrorReserve + 100), nullptr);
    dt.gate.makingError = false;
    // Closed again: nothing more while the use is beyond the budget.
    EXPECT_EQ(sandbox_alloc(&dt, 8), nullptr);
    EXPECT_EQ(sandbox_realloc(&dt, scope, 2001), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dt.refusedAllocations.load(), 5u);
    sandbox_free(&dt, full);
    sandbox_free(&dt, error);
    sandbox_free(&dt, scope);
    EXPECT_EQ(used(), 0u);
}

TEST(SandboxDeath, FatalHandlerEndsTheProcessWithStatus1) {
    // Earlier tests of this process may have left threads (hubs, devices): the
    // dying child is a new run of the test program, not a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DukThread dt;
    EXPECT_EXIT(sandbox_fatal(&dt, "heap corrupted"), testing::ExitedWithCode(1),
                "\\(void sandbox_fatal\\(void\\*, const char\\*\\)\\) FATAL: heap corrupted");
    EXPECT_EXIT(sandbox_fatal(&dt, nullptr), testing::ExitedWithCode(1), "FATAL: no message");
}

// A whole engine heap on the allocator: what scripts allocate is counted, a
// script cannot pass the budget, and the count returns when objects go.
TEST(SandboxHeap, ScriptAllocationsAreCountedAndBounded) {
    DukThread dt;
    dt.budget = kSandboxBudget;
    duk_context* ctx = duk_create_heap(sandbox_alloc, sandbox_realloc, sandbox_free, &dt, sandbox_fatal);
    ASSERT_NE(ctx, nullptr);
    uint64_t base = dt.usedBytes.load();
    EXPECT_GT(base, 0u);

    ASSERT_EQ(duk_peval_string(ctx, "var big = new Uint8Array(4 * 1024 * 1024); big.length"), 0);
    EXPECT_EQ(duk_get_int(ctx, -1), 4 * 1024 * 1024);
    duk_pop(ctx);
    EXPECT_GE(dt.usedBytes.load(), base + 4 * 1024 * 1024);

    testing::internal::CaptureStderr();
    ASSERT_NE(duk_peval_string(ctx, "var huge = new Uint8Array(40 * 1024 * 1024);"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    duk_pop(ctx);
    EXPECT_NE(err.find("Sandbox maximum allocation size reached, "), std::string::npos) << err;
    EXPECT_NE(err.find(" requested in sandbox_alloc\n"), std::string::npos) << err;
    EXPECT_LE(dt.usedBytes.load(), kSandboxBudget);

    ASSERT_EQ(duk_peval_string(ctx, "big = null;"), 0);
    duk_pop(ctx);
    duk_gc(ctx, 0);
    EXPECT_LT(dt.usedBytes.load(), base + 4 * 1024 * 1024);
    duk_destroy_heap(ctx);
    EXPECT_EQ(dt.usedBytes.load(), 0u);
}

}  // namespace
