// Tasks in the task set: ids, descriptors and the kill semantics.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "js/binding.h"
#include "js/jstask.h"
#include "js/jstaskset.h"
#include "testsupport.h"

namespace {

// blockOp(): a native operation that blocks (state 3) until its task is
// killed, bounded to 5 s, then asks for state 1 again.
std::atomic<int> g_blockOpEntered{0};
duk_ret_t js_blockOp(duk_context* ctx) {
    JSTask* task = js::taskOf(ctx);
    task->setState(TASK_BLOCKED);
    g_blockOpEntered++;
    waitUntil([&] { return task->stopRequested(); }, 5000);
    task->setState(TASK_RUNNING);  // throws "Task killed" when stopping
    return 0;
}

// finBlock(): a finalizer's wait on something outside the task (a device, a
// peer) that does not come; it returns once the test lets it go, bounded to
// 20 s. finMark() counts the finalizers that ran.
std::atomic<bool> g_finEntered{false};
std::atomic<bool> g_finRelease{false};
std::atomic<int> g_finMarks{0};
duk_ret_t js_finBlock(duk_context*) {
    g_finEntered = true;
    waitUntil([] { return g_finRelease.load(); }, 20000);
    return 0;
}
duk_ret_t js_finMark(duk_context*) {
    g_finMarks++;
    return 0;
}

// loopMark(): counts the calls, the sign that a script is inside its loop.
std::atomic<int> g_loopMarks{0};
duk_ret_t js_loopMark(duk_context*) {
    g_loopMarks++;
    return 0;
}

class BlockOpInstaller : public JSTaskInstaller {
public:
    void install(JSTask* task, duk_context* heap) override {
        duk_push_c_function(heap, js_blockOp, 0);
        duk_put_global_string(heap, "blockOp");
        duk_push_c_function(heap, js_finBlock, 0);
        duk_put_global_string(heap, "finBlock");
        duk_push_c_function(heap, js_finMark, 0);
        duk_put_global_string(heap, "finMark");
        duk_push_c_function(heap, js_loopMark, 0);
        duk_put_global_string(heap, "loopMark");
    }
};

class Tasks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static BlockOpInstaller installer;
        JSTaskSet::instance().addInstaller(&installer);
    }
    std::string script(const std::string& name, const std::string& text) { return dir.write(name, text); }
    int64_t start(const std::string& path) {
        return JSTaskSet::instance().createTask("task", path.c_str(), {}, nullptr, nullptr, true);
    }
    // Waits (bounded) until the task set holds no task.
    static bool waitAllGone(int ms = 20000) {
        return waitUntil([] { return !JSTaskSet::instance().hasTasks(); }, ms);
    }
    static int32_t stateOf(int64_t tid) {
        TaskDescriptor* d = JSTaskSet::instance().getTaskDescriptor(tid);
        int32_t s = d ? d->state : -1;
        delete d;
        return s;
    }
    // Waits (bounded) until the task is in the given state.
    static bool waitState(int64_t tid, int32_t state, int ms = 20000) {
        return waitUntil([&] { return stateOf(tid) == state; }, ms);
    }

    TempDir dir;
};

TEST_F(Tasks, IdsAscendAndDescriptorsReportTheTask) {
    std::string path = script("sleeper.js", "sleep(-1);");  // until it is killed
    int64_t a = start(path);
    int64_t b = start(path);
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    ASSERT_TRUE(waitState(a, TASK_SLEEPING));
    ASSERT_TRUE(waitState(b, TASK_SLEEPING));
    TaskDescriptor* d = JSTaskSet::instance().getTaskDescriptor(b);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tid, b);
    EXPECT_EQ(d->parentTid, b);  // a task's parent id is its own id
    EXPECT_EQ(d->name, "task");
    EXPECT_GT(d->totalAllocated, 0u);
    EXPECT_LE(d->totalAllocated, kSandboxBudget);
    EXPECT_EQ(d->maxTotalAllocated, 0u);
    EXPECT_FALSE(d->hasMailBoxes);
    delete d;
    std::vector<TaskDescriptor*>* list = JSTaskSet::instance().listTasks();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->tid, a);
    EXPECT_EQ((*list)[1]->tid, b);
    for (TaskDescriptor* t : *list) delete t;
    delete list;
    EXPECT_TRUE(JSTaskSet::instance().isTaskRunning(a));  // sleeping counts as running
    EXPECT_NE(JSTaskSet::instance().getTaskThread(a), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(JSTaskSet::instance().killTask(a));
    EXPECT_TRUE(JSTaskSet::instance().killTask(b));
    bool gone = waitAllGone();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gone);
    EXPECT_FALSE(JSTaskSet::instance().isTaskRunning(a));
    EXPECT_EQ(JSTaskSet::instance().getTaskDescriptor(a), nullptr);

    // A script that cannot be read gives -1; the next id is not used up by it twice.
    testing::internal::CaptureStderr();
    EXPECT_EQ(start(dir.path("missing.js")), -1);
    testing::internal::GetCapturedStderr();
    int64_t c = start(script("quick.js", "1;"));
    EXPECT_GT(c, b);
    ASSERT_TRUE(waitAllGone());
}

TEST_F(Tasks, KillEndsASleepWithExitRequested) {
    testing::internal::CaptureStderr();
    int64_t tid = start(script("forever.js", "sleep(-1);"));  // only a kill ends it
    ASSERT_GE(tid, 0);
    ASSERT_TRUE(waitState(tid, TASK_SLEEPING));
    EXPECT_TRUE(JSTaskSet::instance().killTask(tid));
    bool gone = waitAllGone();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gone);
    std::string id = std::to_string(tid);
    EXPECT_NE(err.find("Task " + id + " : kill request received.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nTask " + id + " [task] unexpected end: exit requested from user\n"), std::string::npos)
        << err;
}

// Script code that calls nothing is ended too: the engine throws "exit
// requested from user" (as the kill checks of the global functions do)
// between instructions, and again in every catch block, so that a script
// cannot swallow the kill.
TEST_F(Tasks, KillEndsPureScriptCodeThatCatchesEverything) {
    g_loopMarks = 0;
    testing::internal::CaptureStderr();
    // loopMark() is called inside the try whose catch swallows the kill; it is
    // not called again once the kill came.
    int64_t tid = start(script("loop.js",
                               "var t0 = Date.now();\n"
                               "while (Date.now() - t0 < 60000) {\n"
                               "    try { loopMark(); while (true) {} }\n"
                               "    catch (e) { try { for (;;) {} } finally { for (;;) {} } }\n"
                               "}\n"));
    ASSERT_GE(tid, 0);
    ASSERT_TRUE(waitUntil([] { return g_loopMarks.load() > 0; })) << "the script never got into its loop";
    EXPECT_TRUE(JSTaskSet::instance().killTask(tid));
    bool gone = waitAllGone(5000);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gone) << "the loop went on after the kill";
    EXPECT_EQ(g_loopMarks.load(), 1) << "a catch block swallowed the kill";
    std::string id = std::to_string(tid);
    EXPECT_NE(err.find("Task " + id + " : kill request received.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nTask " + id + " [task] unexpected end: exit requested from user\n"), std::string::npos)
        << err;
}

TEST_F(Tasks, KillOfABlockedNativeOperationThrowsTaskKilled) {
    g_blockOpEntered = 0;
    testing::internal::CaptureStderr();
    int64_t tid = start(script("block.js", "blockOp(); print('not reached');"));
    ASSERT_GE(tid, 0);
    ASSERT_TRUE(waitState(tid, TASK_BLOCKED));
    // Blocked in a native operation: filed, but not running for waitTask().
    EXPECT_FALSE(JSTaskSet::instance().isTaskRunning(tid));
    EXPECT_TRUE(JSTaskSet::instance().killTask(tid));
    bool gone = waitAllGone();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gone);
    std::string id = std::to_string(tid);
    EXPECT_NE(err.find("Task " + id + " : kill request received.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Task " + id + " : kill request pending.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nTask " + id + " [task] unexpected end: Task killed\n"), std::string::npos) << err;
}

TEST_F(Tasks, KillOfAnUnknownIdAnswersFalseSilently) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(JSTaskSet::instance().killTask(987654321));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Tasks, EndOfAnUnknownIdIsReported) {
    testing::internal::CaptureStdout();
    JSTaskSet::instance().taskHasEnded(987654321, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "void JSTaskSet::taskHasEnded(long int, bool) TID:987654321 not found ???\n");
}

TEST_F(Tasks, ATaskStartedByAnEndedTaskKeepsTheSetBusy) {
    testing::internal::CaptureStderr();
    std::string child = script("child.js", "sleep(-1);");  // until it is killed
    std::string parent = script("parent.js", "createTask('child.js');");
    int64_t tid = start(parent);
    ASSERT_GE(tid, 0);
    EXPECT_TRUE(waitUntil([&] { return stateOf(tid) == -1; })) << "the parent has not ended";
    EXPECT_TRUE(JSTaskSet::instance().hasTasks());  // its child has not
    EXPECT_TRUE(waitState(tid + 1, TASK_SLEEPING));
    sleepMs(20);
    EXPECT_TRUE(JSTaskSet::instance().hasTasks());
    EXPECT_TRUE(JSTaskSet::instance().killTask(tid + 1));
    bool gone = waitAllGone();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gone);
}

// Descriptors are read on other threads (System.ps, hub ports) while a task
// renames itself: every name read is one that the task set.
TEST_F(Tasks, DescriptorNamesWhileTheTaskRenames) {
    std::string longName(200, 'L');
    int64_t tid = start(script("renamer.js",
                               "var t0 = Date.now(); var i = 0;\n"
                               "while (Date.now() - t0 < 400) { rename(i++ % 2 ? 's' : '" + longName + "'); }\n"));
    ASSERT_GE(tid, 0);
    int reads = 0, bad = 0;
    for (int i = 0; i < 4000; i++) {
        TaskDescriptor* d = JSTaskSet::instance().getTaskDescriptor(tid);
        if (!d) break;
        if (d->name != "s" && d->name != longName && d->name != "task") bad++;
        reads++;
        delete d;
    }
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0);
    ASSERT_TRUE(waitAllGone());
}

// A native operation called inside a coroutine (Duktape.Thread) is killed alike.
TEST_F(Tasks, KillOfANativeOperationInACoroutine) {
    testing::internal::CaptureStderr();
    int64_t tid = start(script("coblock.js",
                               "var th = new Duktape.Thread(function () { blockOp(); return 1; });\n"
                               "try { Duktape.Thread.resume(th); } catch (e) { throw 'caught: ' + e; }\n"));
    ASSERT_GE(tid, 0);
    ASSERT_TRUE(waitState(tid, TASK_BLOCKED));
    EXPECT_TRUE(JSTaskSet::instance().killTask(tid));
    bool gone = waitAllGone();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gone);
    // The error reaches the script through the coroutine's resume.
    EXPECT_NE(err.find("Task " + std::to_string(tid) + " [task] unexpected end: caught: Task killed\n"),
              std::string::npos)
        << err;
}

// The heap of an ended task is destroyed by the reaper, and its finalizers run
// then. One that blocks holds up the deletion of its own task only: the set
// keeps answering, other tasks start, end and are deleted meanwhile, and the
// blocked task still counts until its deletion completes.
TEST_F(Tasks, AFinalizerThatBlocksHoldsUpOnlyItsOwnTask) {
    g_finEntered = false;
    g_finRelease = false;
    g_finMarks = 0;
    int64_t stuck = start(script("stuck.js", "var keep = {};\nDuktape.fin(keep, function () { finBlock(); });\n"));
    ASSERT_GE(stuck, 0);
    if (!waitUntil([] { return g_finEntered.load(); }, 10000)) {
        g_finRelease = true;
        FAIL() << "the finalizer of the ended task did not run";
    }
    std::string marked = script("marked.js", "var keep = {};\nDuktape.fin(keep, function () { finMark(); });\n");
    auto work = std::async(std::launch::async, [&] {
        JSTaskSet& set = JSTaskSet::instance();
        int64_t other = start(marked);
        std::vector<TaskDescriptor*>* list = set.listTasks();
        for (TaskDescriptor* d : *list) delete d;
        delete list;
        set.killTask(987654321);
        bool busy = set.hasTasks();
        return std::make_pair(other, busy);
    });
    if (work.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        g_finRelease = true;  // lets the reaper go so that the test can end
        work.wait();
        FAIL() << "the task set froze while a finalizer of an ended task blocked";
    }
    std::pair<int64_t, bool> got = work.get();
    EXPECT_GT(got.first, stuck);
    EXPECT_TRUE(got.second);
    // The other task ends and is deleted while the first one is still stuck.
    bool reaped = waitUntil([] { return g_finMarks.load() == 1; }, 10000);
    bool stillCounted = JSTaskSet::instance().hasTasks();
    g_finRelease = true;
    EXPECT_TRUE(reaped) << "a task that ended later waited for the blocked deletion";
    EXPECT_TRUE(stillCounted) << "a task whose deletion is in progress no longer counted";
    ASSERT_TRUE(waitAllGone());
}

}  // namespace
