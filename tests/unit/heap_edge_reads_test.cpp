// The reads that hand a block to a script as a new IQData (a named queue's
// dequeue, a DDC's and a resampler's read, a DDC bank channel's getIQ) at
// the edge of a task's heap: a read that the heap refuses leaves its block
// where it was, so that the next read gets it, and the block behind it
// after that. readFromQueue fills the IQData it is called on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "js/jstask.h"
#include "js/objects/iqdata.h"
#include "js/objects/jsddcbankchannel.h"
#include "js/objects/scripttables.h"
#include "js/sandbox.h"
#include "js/scriptinstallation.h"
#include "radio/ddcbankchannelregistry.h"
#include "radio/sliceouputqueue.h"
#include "scripttestsupport.h"

namespace {

// The two blocks of a case, told apart by their centre frequency (MHz).
constexpr double kFirstMHz = 101.0;
constexpr double kSecondMHz = 102.0;

// A bank whose channels always start: the test puts the blocks in the
// channel's queue itself.
class IdleBank : public DDCBankAccess {
public:
    bool startChannel(int) override { return true; }
    bool stopChannel(int) override { return true; }
    void removeChannel(int) override {}
    void setChannelOffset(int, float) override {}
    float getChannelOffset(int) override { return 0.0f; }
    int64_t getChannelCenterFrequency(int) override { return 0; }
    int64_t getDeviceFrequency() const override { return 0; }
};

CpxBlock* channelBlock(double mhz) {
    CpxBlock* b = new_cpx_block(1000);
    b->length = 1000;
    b->sampleRate = 200000;
    b->centerFrequency = static_cast<int64_t>(mhz * 1e6);
    return b;
}

// A task heap (the task does not run) with the program's classes and
// modules, and the DDC bank channel class that no task installs.
struct EdgeHeap {
    // Destroyed after the heap, whose end finalises what is left.
    ScriptInstallation installed;
    std::unique_ptr<js::ClassHolder<JDDCBankChannel>> channels;
    JSTask task;
    duk_context* ctx;

    EdgeHeap() : task("heap-edge", nullptr, nullptr), ctx(task.getHeap()) {
        js::putHiddenPointer(ctx, "m_task", &task);
        install_script_classes(&task, ctx, installed);
        install_script_modules(&task, ctx, installed);
        channels = std::make_unique<js::ClassHolder<JDDCBankChannel>>(&task, ctx);
        // The fillers below stay on the value stack: no growth of it at the edge.
        duk_require_stack(ctx, 64);
    }

    std::string eval(const std::string& code) { return evalToString(ctx, code); }

    // What the budget has left once the garbage and the engine's caches are
    // gone and the objects compacted, as a collection at the limit does.
    uint64_t room() {
        duk_gc(ctx, DUK_GC_COMPACT);
        duk_gc(ctx, DUK_GC_COMPACT);
        const uint64_t used = task.getUsedBytes();
        return used < kSandboxBudget ? kSandboxBudget - used : 0;
    }

    // Pushes a buffer that leaves `left` bytes of the budget (none when it
    // has fewer already); `header` is what a buffer takes beyond its data.
    void leave(uint64_t left, uint64_t header) {
        const uint64_t r = room();
        duk_push_fixed_buffer(ctx, r > left + header ? r - left - header : 0);
    }
};

// One read that does not wait: `target.method(arg)`, with arg the global of
// that name, or none (a read that waits takes the same steps while a block is
// there). `fillsTarget`: the read answers true and the block goes into the
// target (an IQData).
struct ReadCase {
    const char* name;
    // Script code that makes the global `target` and lets it hold the two
    // blocks (made by `block(mhz)`), the first one first.
    const char* setup;
    bool channel;  // the blocks go into the channel `target` natively
    const char* method;
    const char* arg;
    bool fillsTarget;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const char* const kBlock =
    "function block(mhz) { var iq = new IQData('in'); iq.setLength(4800); iq.setSampleRate(48000);"
    " iq.setCenterFrequency(mhz); return iq; }";

const ReadCase kCases[] = {
    {"dequeue", "var target = Queues.create('edge1'); target.enqueue(block(101)); target.enqueue(block(102));", false,
     "dequeue", nullptr, false},
    {"ddc_read",
     "var target = new DDC(); target.setOutBandwidth(48000); target.write(block(101)); target.write(block(102));",
     false, "read", nullptr, false},
    {"resampler_read", "var target = new Resampler(); target.write(block(101), 1); target.write(block(102), 1);",
     false, "read", nullptr, false},
    {"channel_getIQ", "", true, "getIQ", nullptr, false},
    {"readFromQueue",
     "var q = Queues.create('edge3'); q.enqueue(block(101)); q.enqueue(block(102)); var target = new IQData('t');",
     false, "readFromQueue", "q", true},
};

// A resampler's read waits for a block: one that a refusal lost would never
// come. The task is killed when one read takes longer than a read that finds
// its block ever could, and the read throws.
class ReadWatch {
public:
    explicit ReadWatch(JSTask& task) : m_thread([this, &task] { watch(task); }) {}
    ~ReadWatch() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_finished = true;
        }
        m_change.notify_all();
        m_thread.join();
    }
    void arm() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        m_armed = true;
        m_change.notify_all();
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_armed = false;
    }

private:
    void watch(JSTask& task) {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_finished) {
            if (!m_armed) {
                m_change.wait(lock);
            } else if (!m_change.wait_until(lock, m_due, [this] { return m_finished || !m_armed; })) {
                task.kill();
                return;
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_change;
    bool m_finished = false;
    bool m_armed = false;
    std::chrono::steady_clock::time_point m_due;
    std::thread m_thread;
};

class HeapEdgeRead : public ::testing::TestWithParam<ReadCase> {};

// The read: its result's centre (MHz), or -1 when it threw.
double readAt(EdgeHeap& h, const ReadCase& c, ReadWatch& watch) {
    watch.arm();
    duk_get_global_string(h.ctx, "target");
    duk_push_string(h.ctx, c.method);
    if (c.arg) duk_get_global_string(h.ctx, c.arg);
    const bool threw = duk_pcall_prop(h.ctx, -2 - (c.arg ? 1 : 0), c.arg ? 1 : 0) != 0;
    watch.disarm();
    if (threw) {
        duk_pop_2(h.ctx);
        return -1.0;
    }
    IQData* iq = c.fillsTarget ? IQData::fromStack(h.ctx, -2) : IQData::fromStack(h.ctx, -1);
    const double mhz = iq ? static_cast<double>(iq->getCenterFrequency()) / 1e6 : 0.0;
    duk_pop_2(h.ctx);
    return mhz;
}

TEST_P(HeapEdgeRead, ARefusedReadLeavesItsBlockForTheNextRead) {
    const ReadCase& c = GetParam();
    EdgeHeap h;
    ASSERT_EQ(h.eval(kBlock + std::string("; 'ok'")), "ok");
    IdleBank bank;
    std::shared_ptr<SliceOuputQueue> channel;
    if (c.channel) {
        channel = SliceOuputQueue::create(&bank, 0, 200000);
        DDCBankChannelRegistry::instance().insert(channel);
        ASSERT_EQ(h.eval("var target = new DDCBankChannel('" + channel->getUUID() + "'); target.start()"), "true");
        ASSERT_EQ(channel->enqueue(channelBlock(kFirstMHz)), 1);
        ASSERT_EQ(channel->enqueue(channelBlock(kSecondMHz)), 2);
    } else {
        ASSERT_EQ(h.eval(c.setup + std::string(" 'ok'")), "ok");
    }

    ReadWatch watch(h.task);
    // What a buffer takes beyond its data.
    const uint64_t before = h.room();
    duk_push_fixed_buffer(h.ctx, 4096);
    const uint64_t header = before - h.room() - 4096;
    duk_pop(h.ctx);
    // The bulk of the budget in one buffer, then for each try a buffer that
    // leaves a few bytes more than the try before: from none, through the
    // room a call needs, to the room the read's object needs as well.
    h.leave(64 * 1024, header);
    int refused = 0;
    double first = -1.0;
    for (uint64_t left = 0; left < 64 * 1024 && first < 0; left += 16) {
        h.leave(left, header);
        first = readAt(h, c, watch);
        duk_pop(h.ctx);
        if (first < 0) refused++;
    }
    duk_pop(h.ctx);
    EXPECT_GT(refused, 0) << c.name << ": the first tries had no room";
    EXPECT_EQ(first, kFirstMHz) << c.name << ": the first block handed over, after " << refused << " refusals";
    EXPECT_EQ(readAt(h, c, watch), kSecondMHz) << c.name << ": the block behind it";
    if (channel) DDCBankChannelRegistry::instance().remove(channel->getUUID());
}

INSTANTIATE_TEST_SUITE_P(Reads, HeapEdgeRead, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

}  // namespace
