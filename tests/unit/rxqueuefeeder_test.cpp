// The radio feeder of a named queue: a port of the test radio's hub whose
// blocks move into the queue, and that leaves the hub again at the stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "radio/radiodevicefactory.h"
#include "radio/rxqueuefeeder.h"
#include "radio/soapyradio.h"
#include "radio/streamcontrol.h"
#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"
#include "sampledata/flatiqfilewriter.h"
#include "sampledata/iqqueues.h"

namespace {

bool waitUntil(const std::function<bool()>& pred, int64_t ms = 5000) {
    int64_t end = steadyMs() + ms;
    while (steadyMs() < end) {
        if (pred()) return true;
        sleepMs(1);
    }
    return pred();
}

// Names that differ between runs in one process.
std::string unique(const std::string& base) {
    static int n = 0;
    return base + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// The counter signal: sample k holds (k mod 32768, k / 32768) in full-scale units.
uint64_t counterOf(const TYPECPX& s) {
    return static_cast<uint64_t>(s.re) + 32768ull * static_cast<uint64_t>(s.im);
}

struct SimRadio {
    std::shared_ptr<RadioDevice> dev;
    StreamHub* hub = nullptr;
    explicit SimRadio(const std::string& serial) {
        std::string query = "driver=simradio,hw_serial=" + serial + ",pace=realtime,rate=1000000";
        SoapyRadio* r = new SoapyRadio(query.c_str(), nullptr, nullptr);
        std::string key = r->getKey();
        if (!r->isValid()) delete r;
        dev = RadioDeviceFactory::instance().findDevice(key.c_str());
        if (dev) hub = StreamHubRegistry::instance().getHubForRadio(dev);
    }
};

StreamControlMessage* startMessage(uint32_t sampleRate) {
    StreamControlMessage* m = new_stream_control_message(STREAM_START);
    m->sampleRate = sampleRate;
    return m;
}

}  // namespace

TEST(RxQueueFeeder, FeedsTheQueueAndLeavesTheHubOnStop) {
    SimRadio sim(unique("FEED"));
    ASSERT_TRUE(sim.dev && sim.hub);
    int portsBefore = sim.hub->getPortCount();
    std::string name = unique("rxfeed");
    std::shared_ptr<IQQueue> q = IQQueues::instance().getQueue(name.c_str(), true);
    StreamControlQueue control("", 10);
    control.push(startMessage(250000));

    ASSERT_TRUE(RxQueueFeeder::start(*q, sim.dev, &control, -1));
    EXPECT_TRUE(q->isFromRx());
    EXPECT_EQ(sim.hub->getPortCount(), portsBefore + 1);

    // Three blocks that continue the counter without a gap.
    uint64_t expect = 0;
    int blocks = 0;
    while (blocks < 3) {
        CpxBlock* b = q->getSampleQueue()->popFor(5000);
        ASSERT_NE(b, nullptr) << "no block from the feeder within 5 s";
        ASSERT_GT(b->length, 0u) << "the feeder passed an end-of-stream block on";
        uint64_t first = counterOf(b->cpx()[0]);
        for (uint32_t i = 1; i < b->length; i++) ASSERT_EQ(counterOf(b->cpx()[i]), first + i) << "block " << blocks;
        if (blocks > 0) EXPECT_EQ(first, expect) << "gap before block " << blocks;
        expect = first + b->length;
        EXPECT_EQ(b->sampleRate, 250000u);
        free_cpx_block(b);
        blocks++;
    }

    EXPECT_TRUE(q->stop());
    EXPECT_FALSE(q->isFromRx());
    EXPECT_TRUE(waitUntil([&] { return sim.hub->getPortCount() == portsBefore; }))
        << "the feeder's port is still in the hub";
    // The port's stop reached the device: the stream ends.
    EXPECT_TRUE(waitUntil([&] { return !sim.dev->isBusy(); })) << "the device still streams";
    EXPECT_TRUE(IQQueues::instance().delQueue(name.c_str()));
}

TEST(RxQueueFeeder, RefusedStartLeavesNoPort) {
    SimRadio sim(unique("REFUSE"));
    ASSERT_TRUE(sim.dev && sim.hub);
    std::string name = unique("rxbusy");
    std::string file = "/tmp/" + name + ".cf32";
    std::shared_ptr<IQQueue> q = IQQueues::instance().getQueue(name.c_str(), true);
    // A queue writer keeps the queue busy until the stop.
    ASSERT_TRUE(q->writeToFile(
        std::unique_ptr<IQWriter>(new FlatIQFileWriter(file.c_str(), FlatIQFileWriter::CF32, true))));
    int portsBefore = sim.hub->getPortCount();
    StreamControlQueue control("", 10);
    control.push(startMessage(250000));

    EXPECT_FALSE(RxQueueFeeder::start(*q, sim.dev, &control, -1));
    EXPECT_EQ(sim.hub->getPortCount(), portsBefore);
    EXPECT_TRUE(q->isSendingToFile());
    EXPECT_FALSE(sim.dev->isBusy());
    // The start message is left for a later feeder.
    EXPECT_FALSE(control.isEmpty());

    EXPECT_TRUE(IQQueues::instance().delQueue(name.c_str()));
    drain_stream_control(&control);
    unlink(file.c_str());
}

TEST(RxQueueFeeder, MissingControlOrDeviceIsRefused) {
    SimRadio sim(unique("NOCTL"));
    ASSERT_TRUE(sim.dev && sim.hub);
    std::string name = unique("rxnone");
    std::shared_ptr<IQQueue> q = IQQueues::instance().getQueue(name.c_str(), true);
    StreamControlQueue control("", 10);
    int portsBefore = sim.hub->getPortCount();
    EXPECT_FALSE(RxQueueFeeder::start(*q, sim.dev, nullptr, -1));
    EXPECT_FALSE(RxQueueFeeder::start(*q, nullptr, &control, -1));
    EXPECT_EQ(sim.hub->getPortCount(), portsBefore);
    EXPECT_FALSE(q->isBusy());
    EXPECT_TRUE(IQQueues::instance().delQueue(name.c_str()));
}
