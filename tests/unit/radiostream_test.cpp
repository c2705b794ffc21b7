// Radio hubs: the control rule towards the device (with a device of our own
// that records what reaches its stream loop), and streaming from the test
// radio through SoapyRadio's stream loop to several ports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "radio/radiodevicefactory.h"
#include "radio/soapyradio.h"
#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"
#include "radiotestsupport.h"
#include "threadstartfailure.h"

namespace {

// Its stream loop takes one message per call and records its flags.
class RecordingDevice : public StubDevice {
public:
    explicit RecordingDevice(const char* serial, bool gateOpen = true)
        : StubDevice("Recorder", serial), m_gateOpen(gateOpen) {}
    bool streamTo(CpxSampleQueue*, StreamControlQueue* control, bool*) override {
        {
            // A closed gate holds the loop before it takes the next message
            // (for a test's time at the most).
            std::unique_lock<std::mutex> lock(m_mutex);
            m_gateCond.wait_for(lock, std::chrono::seconds(30), [&] { return m_gateOpen; });
        }
        StreamControlMessage* m = control->pop();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_flags.push_back(m->flags);
            m_frequencies.push_back(m->frequency);
        }
        free_stream_control_message(m);
        return true;
    }
    std::vector<int> flags() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_flags;
    }
    std::vector<uint64_t> frequencies() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frequencies;
    }
    void setGate(bool open) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gateOpen = open;
        }
        m_gateCond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_gateCond;
    bool m_gateOpen;
    std::vector<int> m_flags;
    std::vector<uint64_t> m_frequencies;
};

struct RecordingHub {
    std::shared_ptr<RecordingDevice> dev;
    StreamHub* hub;
    explicit RecordingHub(const char* serial, bool gateOpen = true)
        : dev(std::make_shared<RecordingDevice>(uniqueName(serial).c_str(), gateOpen)),
          hub(StreamHubRegistry::instance().getHubForRadio(dev)) {}
    // What reached the device after `settle` ms without news.
    std::vector<int> reached(size_t atLeast) {
        waitUntil([&] { return dev->flags().size() >= atLeast; });
        sleepMs(100);
        return dev->flags();
    }
};

}  // namespace

TEST(RadioHub, StopReachesTheDeviceOnlyFromTheLastActivePort) {
    RecordingHub h("stop-rule");
    StreamHubPort* a = h.hub->addPort(-1);
    StreamHubPort* b = h.hub->addPort(-1);
    a->start(433920000, 0);
    b->start(0, 250000);
    EXPECT_EQ(h.reached(2), (std::vector<int>{STREAM_START, STREAM_START}));
    ASSERT_FALSE(h.dev->frequencies().empty());
    EXPECT_EQ(h.dev->frequencies()[0], 433920000u);
    a->stop();
    EXPECT_EQ(h.reached(2).size(), 2u);  // b is still active: nothing reaches the device
    a->setFrequency(100000000);
    b->setGain(0, 12.5);
    EXPECT_EQ(h.reached(4), (std::vector<int>{STREAM_START, STREAM_START, STREAM_SET_FREQUENCY, STREAM_SET_GAIN}));
    b->stop();
    std::vector<int> flags = h.reached(5);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), STREAM_STOP);
    EXPECT_EQ(h.dev->flags().size(), 5u);
}

TEST(RadioHub, RemovingTheLastPortStopsTheDevice) {
    RecordingHub h("last-port");
    StreamHubPort* a = h.hub->addPort(-1);  // never started
    ASSERT_TRUE(h.hub->removePort(a->getName()));
    delete a;
    EXPECT_EQ(h.reached(1), (std::vector<int>{STREAM_STOP}));
    // A start posted straight to a hub without ports is undone at once.
    h.hub->postControl(new_stream_control_message(STREAM_START));
    EXPECT_EQ(h.reached(3), (std::vector<int>{STREAM_STOP, STREAM_START, STREAM_STOP}));
}

TEST(RadioHub, StopPostedJustBeforeRemovalStillReachesTheDevice) {
    RecordingHub h("stop-remove");
    StreamHubPort* idle = h.hub->addPort(-1);  // stays, inactive
    for (int round = 0; round < 20; round++) {
        StreamHubPort* p = h.hub->addPort(-1);
        p->start(0, 0);
        p->stop();
        ASSERT_TRUE(h.hub->removePort(p->getName()));
        delete p;
    }
    std::vector<int> got = h.reached(40);
    ASSERT_EQ(got.size(), 40u);
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], i % 2 ? STREAM_STOP : STREAM_START) << i;
    EXPECT_FALSE(idle->isActive());
}

TEST(RadioHub, ThirdPostWaitsForTheControlThread) {
    // Two messages fill a port's control queue; a third post waits until the
    // control thread has taken one. Here the device takes nothing: the hub's
    // queue towards it fills (10), the control thread holds the next message,
    // two more fill the port's queue, and the post after them waits.
    RecordingHub h("posts", false);
    StreamHubPort* a = h.hub->addPort(-1);
    StreamControlQueue* toDevice = h.hub->getControl();
    constexpr int kPosts = 14;
    std::atomic<int> posted{0};
    std::thread poster([&] {
        for (int i = 0; i < kPosts; i++) {
            a->setFrequency(1000 + i);
            posted++;
        }
    });
    const bool held = waitUntil(
        [&] { return toDevice->isFull() && posted.load() == kPosts - 1 && a->waitingPosts() == 1; });
    EXPECT_TRUE(held) << posted.load() << " posts returned, " << a->waitingPosts() << " waiting";
    h.dev->setGate(true);
    poster.join();
    EXPECT_EQ(posted.load(), kPosts);
    // Every message reaches the device, in order.
    std::vector<int> flags = h.reached(kPosts);
    ASSERT_EQ(flags.size(), static_cast<size_t>(kPosts));
    std::vector<uint64_t> f = h.dev->frequencies();
    for (int i = 0; i < kPosts; i++) EXPECT_EQ(f[i], static_cast<uint64_t>(1000 + i)) << i;
    EXPECT_EQ(a->waitingPosts(), 0u);
}

TEST(RadioHub, StopEndsAPostStraightToAHubWhoseDeviceTakesNothing) {
    RecordingHub h("hub-post-stop", false);
    h.hub->addPort(-1);  // with a port, a pass of the control thread adds no stop of its own
    StreamControlQueue* toDevice = h.hub->getControl();
    const int capacity = static_cast<int>(toDevice->getCapacity());
    for (int i = 0; i < capacity; i++) {
        StreamControlMessage* m = new_stream_control_message(STREAM_SET_FREQUENCY);
        m->frequency = 1000 + i;
        h.hub->postControl(m);
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::thread poster([&] {
        StreamControlMessage* m = new_stream_control_message(STREAM_START);
        m->frequency = 7;
        h.hub->postControl(m, [&] { return stop.load(); });
        ended = true;
    });
    ASSERT_TRUE(waitUntil([&] { return toDevice->waiting() > 0; }));
    stop = true;
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
    h.dev->setGate(true);  // lets a post that never gives up end, so that the test fails instead of hanging
    poster.join();
    // The dropped start never reaches the device.
    std::vector<int> flags = h.reached(capacity);
    ASSERT_EQ(flags.size(), static_cast<size_t>(capacity));
    std::vector<uint64_t> f = h.dev->frequencies();
    for (int i = 0; i < capacity; i++) EXPECT_EQ(f[i], static_cast<uint64_t>(1000 + i)) << i;
}

TEST(RadioHub, PortLeavesWhileTheDeviceTakesNothingAndItsStopStillReachesTheDevice) {
    // The hub's queue towards the device is full and the control thread holds
    // the next message; the port's stop is still in the port when it leaves.
    struct Case {
        const char* tag;
        std::function<void(StreamHub*, StreamHubPort*, int64_t)> leave;
    } cases[] = {
        {"removePort",
         [](StreamHub* hub, StreamHubPort* p, int64_t) {
             hub->removePort(p->getName());
             delete p;
         }},
        {"taskEnded", [](StreamHub* hub, StreamHubPort*, int64_t tid) { hub->taskEnded(tid); }},
    };
    int64_t tid = 900000;
    for (const Case& c : cases) {
        RecordingHub h(c.tag, false);
        h.hub->addPort(-1);  // stays, inactive
        StreamHubPort* a = h.hub->addPort(++tid);
        StreamControlQueue* toDevice = h.hub->getControl();
        const int capacity = static_cast<int>(toDevice->getCapacity());
        for (int i = 0; i <= capacity; i++) a->setFrequency(1000 + i);
        ASSERT_TRUE(waitUntil([&] { return toDevice->isFull() && !a->hasControl(); })) << c.tag;
        a->stop();
        std::atomic<bool> ended{false};
        std::thread leaver([&] {
            c.leave(h.hub, a, tid);
            ended = true;
        });
        EXPECT_TRUE(waitUntil([&] { return ended.load(); })) << c.tag;
        h.dev->setGate(true);
        leaver.join();
        // Nothing is lost on the way: every message, in order, the stop last.
        std::vector<int> flags = h.reached(capacity + 2);
        ASSERT_EQ(flags.size(), static_cast<size_t>(capacity + 2)) << c.tag;
        std::vector<uint64_t> f = h.dev->frequencies();
        for (int i = 0; i <= capacity; i++) {
            EXPECT_EQ(flags[i], STREAM_SET_FREQUENCY) << c.tag << i;
            EXPECT_EQ(f[i], static_cast<uint64_t>(1000 + i)) << c.tag << i;
        }
        EXPECT_EQ(flags.back(), STREAM_STOP) << c.tag;
        EXPECT_EQ(h.hub->getPortCount(), 1) << c.tag;
    }
}

TEST(RadioHub, PostsOfTwoPortsNeverDeadlockWithTheStopRule) {
    // The control thread asks the other ports whether they are active while
    // posts wait for room in their queues.
    RecordingHub h("two-posters");
    StreamHubPort* a = h.hub->addPort(-1);
    StreamHubPort* b = h.hub->addPort(-1);
    std::thread ta([&] {
        for (int i = 0; i < 20; i++) a->setFrequency(1000 + i);
    });
    std::thread tb([&] {
        for (int i = 0; i < 20; i++) {
            b->start(0, 0);
            b->stop();
        }
    });
    ta.join();
    tb.join();
    EXPECT_GE(h.reached(40).size(), 40u);
}

// A hub whose threads cannot all start goes with the error, and none of the
// threads it started outlives it: each failing start of a radio hub and of a
// queue hub.
TEST(RadioHub, HubWhoseThreadsCannotAllStartLeavesNoThread) {
    struct Case {
        const char* what;
        bool radio;
        int failing;  // which of the hub's thread starts fails
    };
    const Case cases[] = {
        {"queue hub, dispatch thread", false, 1},
        {"queue hub, control thread", false, 2},
        {"radio hub, dispatch thread", true, 2},
        {"radio hub, control thread", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dev = std::make_shared<StubDevice>("Stub", uniqueName("nothread").c_str());
        CpxSampleQueue* input = new CpxSampleQueue("in", 10);
        const std::set<int> before = processThreads();
        failThreadStart(c.failing);
        bool failed = false;
        try {
            if (c.radio)
                StreamHubRegistry::instance().getHubForRadio(dev);
            else
                new StreamHub(input, nullptr);
        } catch (const std::system_error&) {
            failed = true;
        }
        failThreadStart(0);
        EXPECT_TRUE(failed);
        // The threads were ended before the error came out.
        for (int tid : processThreads()) EXPECT_TRUE(before.count(tid)) << "thread " << tid << " outlived its hub";
        if (c.radio) {
            // The device is free for a hub that starts.
            StreamHub* hub = StreamHubRegistry::instance().getHubForRadio(dev);
            ASSERT_NE(hub, nullptr);
            EXPECT_EQ(hub->getPortCount(), 0);
        }
        delete input;
    }
}

TEST(RadioHub, OneHubPerDeviceWhoeverAsksFirst) {
    const std::string serial = uniqueName("race"), key = "Recorder:" + serial;
    auto dev = std::make_shared<RecordingDevice>(serial.c_str());
    StreamHub* got[4] = {};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++) ts.emplace_back([&, i] { got[i] = StreamHubRegistry::instance().getHubForRadio(dev); });
    for (auto& t : ts) t.join();
    for (StreamHub* h : got) EXPECT_EQ(h, got[0]);
    EXPECT_EQ(got[0]->getName(), key);
    EXPECT_EQ(got[0]->getInput()->getName(), "RX:" + key);
    EXPECT_EQ(StreamHubRegistry::instance().findHub(key.c_str()), got[0]);
    auto other = std::make_shared<RecordingDevice>(uniqueName("race").c_str());
    EXPECT_NE(StreamHubRegistry::instance().getHubForRadio(other), got[0]);
    // A queue hub cannot take the entry of a radio hub.
    StreamHubRegistry::instance().registerHub(got[0]);
    EXPECT_EQ(StreamHubRegistry::instance().findHub(key.c_str()), got[0]);
}

// ---- streaming from the test radio ------------------------------------------

namespace {

// Standard output goes to a file that can be read while the capture lasts.
class StdoutFile {
public:
    StdoutFile() : m_path(m_dir.path("stdout")) {
        fflush(stdout);
        m_saved = dup(1);
        int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutFile() {
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        unlink(m_path.c_str());
    }
    std::string text() {
        fflush(stdout);
        return readFile(m_path);
    }

private:
    TempDir m_dir;
    std::string m_path;
    int m_saved;
};

}  // namespace

// Three consumers of one stream: no gap, no duplicate, the same blocks in
// each; retunes and gain changes reach the device and the blocks; a stop of
// one port keeps the others streaming; the last stop ends the stream.
TEST(RadioStream, SeveralPortsShareOneStream) {
    SimRadio sim("STREAM1", ",pace=realtime,rate=1000000");
    ASSERT_TRUE(sim.dev && sim.hub);
    StreamHubPort* ports[3];
    for (auto& p : ports) p = sim.hub->addPort(-1);
    for (auto& p : ports) p->start(0, 250000);
    EXPECT_TRUE(waitUntil([&] { return sim.dev->isBusy(); }));

    // Every port sees the same sequence of blocks; each block continues the
    // previous one.
    std::vector<std::vector<uint64_t>> firsts(3);
    std::atomic<bool> gap{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; i++) {
        readers.emplace_back([&, i] {
            uint64_t expect = 0;
            while (firsts[i].size() < 6) {
                CpxBlock* b = ports[i]->getDataQueue()->popFor(5000);
                if (!b) break;
                if (b->length == 0) {
                    free_cpx_block(b);
                    continue;
                }
                uint64_t first;
                if (!countsUp(b, &first) || (!firsts[i].empty() && first != expect)) gap = true;
                expect = first + b->length;
                EXPECT_EQ(b->sampleRate, 250000u);
                EXPECT_EQ(b->length, 65536u);  // one read chunk at 250 kHz
                firsts[i].push_back(first);
                free_cpx_block(b);
            }
        });
    }
    for (auto& t : readers) t.join();
    EXPECT_FALSE(gap);
    ASSERT_EQ(firsts[0].size(), 6u);
    // Ports started before the first block: identical sequences.
    EXPECT_EQ(firsts[1], firsts[0]);
    EXPECT_EQ(firsts[2], firsts[0]);

    // Frequency and gain changes while streaming go through the control thread.
    EXPECT_EQ(sim.dev->setRxCenterFreq(433920000), 1);
    EXPECT_DOUBLE_EQ(sim.dev->setGain(0, 21.0), 1.0);
    EXPECT_FALSE(sim.dev->setRxSampleRate(2000000));
    bool retuned = false;
    for (int i = 0; i < 6 && !retuned; i++) {
        CpxBlock* b = ports[0]->getDataQueue()->popFor(5000);
        ASSERT_NE(b, nullptr);
        retuned = b->centerFrequency == 433920000;
        free_cpx_block(b);
    }
    EXPECT_TRUE(retuned);
    EXPECT_EQ(sim.dev->getRxCenterFreq(), 433920000);
    std::string log = sim.calls();
    EXPECT_NE(log.find("setFrequency RX 0 433920000"), std::string::npos) << log;
    EXPECT_NE(log.find("setGain RX 0 21"), std::string::npos) << log;
    EXPECT_NE(log.find("setSampleRate RX 0 250000"), std::string::npos) << log;

    // Two of three stop: the last one keeps streaming.
    ports[0]->stop();
    ports[1]->stop();
    for (int i = 0; i < 3; i++) {
        CpxBlock* b = ports[2]->getDataQueue()->popFor(5000);
        ASSERT_NE(b, nullptr);
        EXPECT_GT(b->length, 0u);
        free_cpx_block(b);
    }
    EXPECT_TRUE(sim.dev->isBusy());
    // The last stop ends the stream: every port sees the end of stream.
    ports[2]->stop();
    EXPECT_TRUE(waitUntil([&] { return !sim.dev->isBusy(); }));
    for (StreamHubPort* p : ports) {
        bool sawEnd = false;
        while (CpxBlock* b = p->getDataQueue()->popFor(3000)) {
            sawEnd = b->length == 0;
            free_cpx_block(b);
            if (sawEnd) break;
        }
        EXPECT_TRUE(sawEnd);
        ASSERT_TRUE(sim.hub->removePort(p->getName()));
        delete p;
    }
    EXPECT_NE(sim.calls().find("deactivateStream RX"), std::string::npos);
    // Idle again: the setters act on the device directly.
    EXPECT_EQ(sim.dev->setRxCenterFreq(100000000), 1);
    EXPECT_EQ(sim.dev->getRxCenterFreq(), 100000000);
}

// Overflows and isolated time-outs are counted and reported; the stream goes
// on. A read error ends it.
TEST(RadioStream, OverflowsAndTimeoutsDoNotEndTheStream) {
    SimRadio sim("STREAM2", ",overflow_every=3,timeout_every=5,rate=250000");
    ASSERT_TRUE(sim.dev && sim.hub);
    StreamHubPort* p = sim.hub->addPort(-1);
    testing::internal::CaptureStderr();
    p->start(0, 0);
    int blocks = 0;
    while (blocks < 12) {
        CpxBlock* b = p->getDataQueue()->popFor(5000);
        ASSERT_NE(b, nullptr);
        EXPECT_GT(b->length, 0u) << "the stream ended";
        free_cpx_block(b);
        blocks++;
    }
    p->stop();
    ASSERT_TRUE(waitUntil([&] { return !sim.dev->isBusy(); }));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Soapy overflow (1 so far)"), std::string::npos) << err;
    EXPECT_NE(err.find("Soapy read time-out (1 so far)"), std::string::npos) << err;
    while (CpxBlock* b = p->getDataQueue()->tryPop()) free_cpx_block(b);
    sim.hub->removePort(p->getName());
    delete p;
}

TEST(RadioStream, ReadErrorEndsTheStream) {
    SimRadio sim("STREAM3", ",error_after=20,rate=250000");
    ASSERT_TRUE(sim.dev && sim.hub);
    StreamHubPort* p = sim.hub->addPort(-1);
    testing::internal::CaptureStderr();
    p->start(0, 0);
    bool ended = false;
    for (int i = 0; i < 40 && !ended; i++) {
        CpxBlock* b = p->getDataQueue()->popFor(5000);
        ASSERT_NE(b, nullptr);
        ended = b->length == 0;
        free_cpx_block(b);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    EXPECT_NE(err.find("virtual bool SoapyRadio::streamTo(CpxSampleQueue*, StreamControlQueue*)() Soapy Error : "),
              std::string::npos)
        << err;
    EXPECT_TRUE(waitUntil([&] { return !sim.dev->isBusy(); }));
    p->stop();
    sim.hub->removePort(p->getName());
    delete p;
}

// The loop waits for a start; a stop as first message ends the call with
// nothing streamed; a start and a stop together apply the start's settings.
TEST(RadioStream, FirstMessageForms) {
    SimRadio sim("STREAM4");
    ASSERT_TRUE(sim.dev);
    auto* dev = sim.dev.get();
    CpxSampleQueue data("d", 10);
    StreamControlQueue control("c", 10);
    StreamControlMessage* m = new_stream_control_message(STREAM_START | STREAM_STOP);
    m->frequency = 145800000;
    m->sampleRate = 2000000;
    control.push(m);
    testing::internal::CaptureStdout();
    // A frequency message alone does not start the stream.
    StreamControlMessage* f = new_stream_control_message(STREAM_SET_FREQUENCY);
    f->frequency = 120000000;
    StreamControlQueue control2("c2", 10);
    control2.push(f);
    control2.push(new_stream_control_message(STREAM_STOP));
    EXPECT_TRUE(dev->streamTo(&data, &control2));
    EXPECT_EQ(dev->getRxCenterFreq(), 120000000);
    EXPECT_TRUE(dev->streamTo(&data, &control));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("virtual bool SoapyRadio::streamTo(CpxSampleQueue*, StreamControlQueue*)() ending\n"),
              std::string::npos);
    EXPECT_TRUE(data.isEmpty());
    EXPECT_EQ(dev->getRxCenterFreq(), 145800000);
    EXPECT_EQ(dev->getRxSampleRate(), 2000000u);
    EXPECT_FALSE(dev->isBusy());
    std::string log = sim.calls();
    EXPECT_EQ(log.find("activateStream RX"), std::string::npos) << log;
}

// A data queue that nobody pops keeps its first ten blocks; every later one
// is lost with the message.
TEST(RadioStream, FullDataQueueLosesBlocks) {
    SimRadio sim("STREAM5", ",rate=250000");
    ASSERT_TRUE(sim.dev);
    CpxSampleQueue data("unread", 10);
    StreamControlQueue control("c", 10);
    control.push(new_stream_control_message(STREAM_START));
    const std::string lost =
        "virtual bool SoapyRadio::streamTo(CpxSampleQueue*, StreamControlQueue*) warning outqueue unread is full\n";
    bool reported;
    {
        StdoutFile out;
        std::thread loop([&] { sim.dev->streamTo(&data, &control); });
        // Stopped once a block was lost.
        reported = waitUntil([&] { return out.text().find(lost) != std::string::npos; }, 20000);
        control.push(new_stream_control_message(STREAM_STOP));
        loop.join();
    }
    EXPECT_TRUE(reported);
    uint64_t expect = 0;
    for (int i = 0; i < 10; i++) {
        CpxBlock* b = data.tryPop();
        ASSERT_NE(b, nullptr);
        uint64_t first;
        EXPECT_TRUE(countsUp(b, &first));
        if (i > 0) EXPECT_EQ(first, expect);
        expect = first + b->length;
        free_cpx_block(b);
    }
    EXPECT_TRUE(data.isEmpty());
}

// ---- the device while it streams -------------------------------------------

// A stream holds the device lock for its whole life: a waiter ends its wait
// at its stop, at its time limit (reported), or at once when it can read the
// stream instead; once the stream has ended the lock is granted.
TEST(RadioDeviceLock, WaitsEndWhileAStreamHoldsTheDevice) {
    SimRadio sim("HOLD1", ",pace=realtime,rate=250000");
    ASSERT_TRUE(sim.dev && sim.hub);
    RadioDevice* dev = sim.dev.get();
    StreamHubPort* p = sim.hub->addPort(-1);
    p->start(0, 0);
    ASSERT_TRUE(waitUntil([&] { return dev->isStreaming(); }));

    int polls = 0;
    DeviceWait stopping;
    stopping.stopRequested = [&] { return ++polls >= 3; };
    stopping.limitMs = 600000;
    DeviceWait limited;
    limited.limitMs = 200;
    DeviceWait yielding;
    yielding.limitMs = 600000;
    yielding.yieldToStream = true;
    const struct {
        const char* name;
        const DeviceWait& wait;
        DeviceAccess want;
    } cases[] = {
        {"stop", stopping, DeviceAccess::Stopped},
        {"limit", limited, DeviceAccess::TimedOut},
        {"yield", yielding, DeviceAccess::Streaming},
    };
    testing::internal::CaptureStderr();
    withinDeadline(60, "waiting for a streaming device", [&] {
        for (const auto& c : cases) {
            DeviceLock lock;
            EXPECT_EQ(dev->acquireDevice(lock, "probe", c.wait), c.want) << c.name;
            EXPECT_FALSE(lock.owns_lock()) << c.name;
        }
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("probe() : device ") + dev->getKey() + " still in use after "), std::string::npos) << err;
    EXPECT_EQ(err.find("probe() :"), err.rfind("probe() :")) << "only the time limit is reported: " << err;

    p->stop();
    ASSERT_TRUE(waitUntil([&] { return !dev->isBusy(); }));
    ASSERT_TRUE(sim.hub->removePort(p->getName()));
    delete p;
    DeviceLock lock;
    ASSERT_EQ(dev->acquireDevice(lock, "probe", yielding), DeviceAccess::Granted);
    // The holder's own operations take the lock again and run.
    CpxBlock* b = dev->capture(1000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 1000u);
    free_cpx_block(b);
    // Held by a capture rather than a stream: a yielding waiter waits all the same.
    DeviceAccess other = DeviceAccess::Granted;
    testing::internal::CaptureStderr();
    withinDeadline(60, "waiting for a held device", [&] {
        std::thread t([&] {
            DeviceLock mine;
            DeviceWait w = yielding;
            w.limitMs = 100;
            other = dev->acquireDevice(mine, "probe", w);
        });
        t.join();
    });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(other, DeviceAccess::TimedOut);
}

// The setters meet the stream at every stage of its start and end: each one
// is taken (directly or through the stream) and returns; none waits for the
// stream's end.
TEST(RadioDeviceLock, SettersRightAfterAStartReturn) {
    SimRadio sim("LOCKSET1", ",pace=realtime,rate=1000000,mtu=4096");
    ASSERT_TRUE(sim.dev && sim.hub);
    RadioDevice* dev = sim.dev.get();
    StreamHubPort* p = sim.hub->addPort(-1);
    testing::internal::CaptureStderr();
    withinDeadline(120, "300 start/set/stop cycles", [&] {
        for (int i = 0; i < 300; i++) {
            p->start(0, 0);
            EXPECT_EQ(dev->setRxCenterFreq(100000000 + 1000 * i), 1) << i;
            EXPECT_NE(dev->setGain(0, 10 + i % 20), 0.0) << i;
            dev->setRxSampleRate(i % 2 ? 1000000 : 2000000);
            p->stop();
            while (CpxBlock* b = p->getDataQueue()->tryPop()) free_cpx_block(b);
        }
    });
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(waitUntil([&] { return !dev->isBusy(); }));
    ASSERT_TRUE(sim.hub->removePort(p->getName()));
    delete p;
}

// ---- transmission -----------------------------------------------------------

namespace {

// A block of n samples of a complex tone (cycles per sample f) at `rate`,
// to be sent at `offset` Hz from the carrier.
CpxBlock* toneBlock(uint32_t n, double f, float amplitude, uint64_t rate, int64_t offset) {
    CpxBlock* b = new_cpx_block(n);
    b->length = n;
    b->sampleRate = rate;
    b->centerFrequency = offset;
    for (uint32_t i = 0; i < n; i++) {
        b->cpx()[i].re = amplitude * static_cast<float>(cos(2 * M_PI * f * i));
        b->cpx()[i].im = amplitude * static_cast<float>(sin(2 * M_PI * f * i));
    }
    return b;
}

}  // namespace

// The TX file of the test radio holds the resampled, mixed and level-scaled
// CS16 samples (the numbers are checked by tests/scripts/streams/test_tx.py,
// which names the file in ORV_TX_FILE); partial writes are completed.
TEST(SoapyTx, QueuedBlocksReachTheTransmitStream) {
    const char* given = getenv("ORV_TX_FILE");
    TempDir tmp;
    std::string path = given ? given : tmp.path("tx.cs16");
    unlink(path.c_str());
    SimRadio sim("TX1", ",tx_partial=1,tx_file=" + path);
    ASSERT_TRUE(sim.dev);
    RadioDevice* dev = sim.dev.get();
    ASSERT_TRUE(dev->hasTX());

    testing::internal::CaptureStderr();
    EXPECT_FALSE(dev->txQueueAddBlock(toneBlock(100, 0.01, 0.5f, 250000, 0)));
    EXPECT_TRUE(dev->txOff());  // off already
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "virtual bool SoapyRadio::txQueueAddBlock(CpxBlock*)() turn TX on first !!!\n"),
              std::string::npos);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(dev->txOn(433920000, 1000000));
    EXPECT_TRUE(dev->txOn(433920000, 1000000));  // on already
    EXPECT_EQ(dev->getMinTxSampleRate(), 1000000);
    // 10 kHz tone at 250 kHz, sent 50 kHz above the carrier: 60 kHz at 1 MHz.
    EXPECT_TRUE(dev->txQueueAddBlock(toneBlock(100000, 10000.0 / 250000, 0.5f, 250000, 50000)));
    // Outside the band: dropped, the next blocks go on.
    EXPECT_TRUE(dev->txQueueAddBlock(toneBlock(1000, 0.01, 0.5f, 250000, 600000)));
    // Beyond full scale: saturates instead of wrapping.
    EXPECT_TRUE(dev->txQueueAddBlock(toneBlock(50000, 10000.0 / 250000, 1.5f, 250000, 50000)));
    CpxBlock* cs16 = new_cpx_block(10);
    cs16->floatdata = 0;
    cs16->length = 10;
    EXPECT_FALSE(dev->txQueueAddBlock(cs16));
    EXPECT_TRUE(dev->txOff());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\t Carrier offset of 0.600 outside BW\n"), std::string::npos) << out;
    EXPECT_NE(out.find("void data_upsample_thread(soapytx_thread_config*)() ratio : "), std::string::npos);
    EXPECT_NE(out.find("void tx_thread(soapytx_thread_config*)() ending\n"), std::string::npos);

    std::ifstream f(path, std::ios::binary | std::ios::ate);
    ASSERT_TRUE(f.good());
    // 600000 pairs padded to whole blocks of 131072, then one block of zeros.
    EXPECT_EQ(static_cast<uint64_t>(f.tellg()), 6ull * 131072 * 4);

    // A second transmission on the same device starts cleanly.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dev->txOn(433920000, 1000000));
    EXPECT_TRUE(dev->txQueueAddBlock(toneBlock(1000, 0.01, 0.5f, 250000, 0)));
    EXPECT_TRUE(dev->txOff());
    testing::internal::GetCapturedStdout();
}

TEST(SoapyTx, FailedStartLeavesNoThread) {
    // The test radio's TX stream cannot be activated: txOn fails and a later
    // txOff has nothing to wait for.
    SimRadio sim("TX2", ",fail_activate=1");
    ASSERT_TRUE(sim.dev);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sim.dev->txOn(433920000, 1000000));
    EXPECT_TRUE(sim.dev->txOff());
    EXPECT_FALSE(sim.dev->txQueueAddBlock(toneBlock(10, 0.01, 0.5f, 250000, 0)));
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("void tx_thread(soapytx_thread_config*)() Soapy Error : "), std::string::npos) << err;
    EXPECT_NE(err.find("virtual bool SoapyRadio::txOn(int64_t, int)() Failed to start TX\n"), std::string::npos);
}
