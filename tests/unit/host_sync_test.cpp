// Process-wide plan manager and the counting semaphore.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "base/countingsemaphore.h"
#include "base/fftwmt.h"
#include "sampledata/typecpx.h"
#include "testsupport.h"

namespace {

struct FftBuffers {
    explicit FftBuffers(int n) : n(n) {
        in = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * n));
        out = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * n));
    }
    ~FftBuffers() {
        fftwf_free(in);
        fftwf_free(out);
    }
    int n;
    TYPECPX* in;
    TYPECPX* out;
};

TEST(FFTWMT, PlanTransformsAndDoubleFreeIsReported) {
    FftBuffers b(64);
    fftwf_plan fwd = FFTWMT::instance().PlanCreate(64, b.in, b.out, -1);
    ASSERT_NE(fwd, nullptr);
    // A tone in bin 5 of a forward transform (sign -1).
    for (int i = 0; i < 64; i++) {
        b.in[i].re = static_cast<float>(cos(2 * M_PI * 5 * i / 64));
        b.in[i].im = static_cast<float>(sin(2 * M_PI * 5 * i / 64));
    }
    fftwf_execute(fwd);
    EXPECT_NEAR(b.out[5].re, 64.0f, 1e-3);
    EXPECT_NEAR(std::hypot(b.out[59].re, b.out[59].im), 0.0f, 1e-3);

    testing::internal::CaptureStderr();
    FFTWMT::instance().PlanFree(fwd);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    FFTWMT::instance().PlanFree(fwd);  // no longer registered: not touched
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PlanFree ???");
    testing::internal::CaptureStderr();
    FFTWMT::instance().PlanFree(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FFTWMT, InPlaceBackwardPlan) {
    FftBuffers b(16);
    fftwf_plan inv = FFTWMT::instance().PlanCreate(16, b.in, b.in, +1);
    ASSERT_NE(inv, nullptr);
    for (int i = 0; i < 16; i++) b.in[i] = TYPECPX{0, 0};
    b.in[3].re = 1;
    fftwf_execute(inv);
    // exp(+2πi·3k/16): the backward sign.
    EXPECT_NEAR(b.in[1].re, cos(2 * M_PI * 3 / 16), 1e-5);
    EXPECT_NEAR(b.in[1].im, sin(2 * M_PI * 3 / 16), 1e-5);
    FFTWMT::instance().PlanFree(inv);
}

// Only the thread inside the lock holds it, as long as it is inside.
TEST(FFTWMT, TheCallerHoldsTheLockOnlyInside) {
    FFTWMT& m = FFTWMT::instance();
    EXPECT_FALSE(m.callerHoldsPlanLock());
    std::atomic<bool> inside{false}, asked{false}, otherHolds{true}, sawInside{false};
    std::thread other([&] {
        sawInside = waitUntil([&] { return inside.load(); });
        otherHolds = m.callerHoldsPlanLock();
        asked = true;
    });
    const bool held = m.WithPlanLock([&] {
        inside = true;
        waitUntil([&] { return asked.load(); });
        return m.callerHoldsPlanLock();
    });
    other.join();
    ASSERT_TRUE(sawInside.load()) << "the other thread never saw the lock's holder inside";
    EXPECT_TRUE(held);
    EXPECT_TRUE(asked.load());
    EXPECT_FALSE(otherHolds.load());
    EXPECT_FALSE(m.callerHoldsPlanLock());
}

TEST(FFTWMT, PlansFromSeveralThreadsAreFreedFromAnother) {
    constexpr int kThreads = 6, kPlans = 20;
    std::vector<std::vector<fftwf_plan>> plans(kThreads);
    std::vector<FftBuffers*> buffers;
    for (int t = 0; t < kThreads; t++) buffers.push_back(new FftBuffers(128 + t));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPlans; i++)
                plans[t].push_back(
                    FFTWMT::instance().PlanCreate(buffers[t]->n, buffers[t]->in, buffers[t]->out, i % 2 ? 1 : -1));
        });
    }
    for (auto& th : threads) th.join();
    testing::internal::CaptureStderr();
    for (auto& list : plans) {
        for (fftwf_plan p : list) {
            ASSERT_NE(p, nullptr);
            FFTWMT::instance().PlanFree(p);
        }
    }
    // Every plan was registered: none was reported unknown.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (FftBuffers* b : buffers) delete b;
}

TEST(CountingSemaphore, WaitBlocksUntilPostAndCountsPosts) {
    CountingSemaphore sem(0);
    std::atomic<int> passed{0};
    std::thread a([&] {
        sem.wait(1);
        passed++;
        sem.wait(1);
        passed++;
    });
    ASSERT_TRUE(waitUntil([&] { return sem.waiting() == 1; }));
    EXPECT_EQ(passed.load(), 0);
    sem.post(1);
    // One post lets the wait through once: the thread then waits again.
    ASSERT_TRUE(waitUntil([&] { return passed.load() == 1 && sem.waiting() == 1; }));
    sem.post(1);
    a.join();
    EXPECT_EQ(passed.load(), 2);
    EXPECT_EQ(sem.waiting(), 0);
    EXPECT_FALSE(sem.waitFor(1, 20));
    sem.post(2);
    EXPECT_TRUE(sem.waitFor(2, 20));
    EXPECT_FALSE(sem.waitFor(1, 1));
}

TEST(CountingSemaphore, TwoPostsReleaseTwoWaiters) {
    CountingSemaphore sem(0);
    std::atomic<int> passed{0};
    std::thread a([&] { sem.wait(1); passed++; });
    std::thread b([&] { sem.wait(1); passed++; });
    ASSERT_TRUE(waitUntil([&] { return sem.waiting() == 2; }));
    EXPECT_EQ(passed.load(), 0);
    sem.post(1);
    // The first post releases one of the two, the other still waits.
    ASSERT_TRUE(waitUntil([&] { return passed.load() == 1; }));
    EXPECT_EQ(sem.waiting(), 1);
    sem.post(1);
    a.join();
    b.join();
    EXPECT_EQ(passed.load(), 2);
    EXPECT_EQ(sem.waiting(), 0);
}

TEST(CountingSemaphore, OnePostOfTwoReleasesTwoWaiters) {
    CountingSemaphore sem(0);
    std::atomic<int> passed{0};
    std::thread a([&] { sem.wait(1); passed++; });
    std::thread b([&] { sem.wait(1); passed++; });
    ASSERT_TRUE(waitUntil([&] { return sem.waiting() == 2; }));
    sem.post(2);
    const bool both = waitUntil([&] { return passed.load() == 2; });
    const int through = passed.load();
    if (!both) sem.post(2);  // lets a waiter left asleep end
    a.join();
    b.join();
    EXPECT_TRUE(both) << "one post of 2 let " << through << " of 2 waiters through";
}

}  // namespace
