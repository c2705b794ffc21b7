// The radio feeder of a named queue: a port of the test radio's hub whose
// blocks move into the queue, and that leaves the hub again at the stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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
#include "radiotestsupport.h"

namespace {

// Builds the STREAM_START message whose sampleRate the feeder takes on: the blocks below carry
// 250000, not the simulated radio's 1000000.
StreamControlMessage* startMessage(uint32_t sampleRate) {
    StreamControlMessage* m = new_stream_control_message(STREAM_START);
    m->sampleRate = sampleRate;
    return m;
}

}  // namespace

TEST(RxQueueFeeder, FeedsTheQueueAndLeavesTheHubOnStop) {
    SimRadio sim("FEED", ",pace=realtime,rate=1000000");
    ASSERT_TRUE(sim.dev && sim.hub);
    // Counted before the start so the feeder's own port shows up: the start adds exactly one, and
    // the stop must bring the hub back to this count.
    int portsBefore = sim.hub->getPortCount();
    std::string name = uniqueName("rxfeed");
    std::shared_ptr<IQQueue> q = IQQueues::instance().getQueue(name.c_str(), true);
    StreamControlQueue control("", 10);
    control.push(startMessage(250000));

    ASSERT_TRUE(RxQueueFeeder::start(*q, sim.dev, &control, -1));
    EXPECT_TRUE(q->isFromRx());
    EXPECT_EQ(sim.hub->getPortCount(), portsBefore + 1);

    // Three blocks that continue the counter without a gap.
    uint64_t expect = 0;
    int blocks = 0;
    // Each sample carries a counter that rises by one within a block and continues across blocks;
    // a block of 1000 samples starting at counter 5000 must be followed by one starting at 6000.
    while (blocks < 3) {
        CpxBlock* b = q->getSampleQueue()->popFor(5000);
        ASSERT_NE(b, nullptr) << "no block from the feeder within 5 s";
        // A zero-length block marks the end of a stream, so one arriving while the radio still
        // streams is a failure.
        ASSERT_GT(b->length, 0u) << "the feeder passed an end-of-stream block on";
        uint64_t first = counterOf(b->cpx()[0]);
        for (uint32_t i = 1; i < b->length; i++) ASSERT_EQ(counterOf(b->cpx()[i]), first + i) << "block " << blocks;
        if (blocks > 0) EXPECT_EQ(first, expect) << "gap before block " << blocks;
        expect = first + b->length;
        EXPECT_EQ(b->sampleRate, 250000u);
        // Blocks popped from the sample queue belong to the test and are freed here.
        free_cpx_block(b);
        blocks++;
    }

    EXPECT_TRUE(q->stop());
    EXPECT_FALSE(q->isFromRx());
    // The port leaves the hub and the device stops after the stop returns, so both are polled with
    // waitUntil instead of checked at once.
    EXPECT_TRUE(waitUntil([&] { return sim.hub->getPortCount() == portsBefore; }))
        << "the feeder's port is still in the hub";
    // The port's stop reached the device: the stream ends.
    EXPECT_TRUE(waitUntil([&] { return !sim.dev->isBusy(); })) << "the device still streams";
    // The queue registry is a process-wide instance, so the named queue is removed before other
    // tests run.
    EXPECT_TRUE(IQQueues::instance().delQueue(name.c_str()));
}

// A queue already busy writing a file refuses the feeder; the refusal must add no port, leave the
// device idle, leave the file writer running and leave the start message in the control queue.
TEST(RxQueueFeeder, RefusedStartLeavesNoPort) {
    SimRadio sim("REFUSE", ",pace=realtime,rate=1000000");
    ASSERT_TRUE(sim.dev && sim.hub);
    std::string name = uniqueName("rxbusy");
    TempDir tmp;
    std::string file = tmp.path(name + ".cf32");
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
    // The start message the refused feeder left behind is drained before the control queue goes
    // out of scope.
    drain_stream_control(&control);
}

TEST(RxQueueFeeder, MissingControlOrDeviceIsRefused) {
    SimRadio sim("NOCTL", ",pace=realtime,rate=1000000");
    ASSERT_TRUE(sim.dev && sim.hub);
    std::string name = uniqueName("rxnone");
    std::shared_ptr<IQQueue> q = IQQueues::instance().getQueue(name.c_str(), true);
    StreamControlQueue control("", 10);
    int portsBefore = sim.hub->getPortCount();
    // A null control queue and a null device are each refused before any port is added or the
    // queue turns busy.
    EXPECT_FALSE(RxQueueFeeder::start(*q, sim.dev, nullptr, -1));
    EXPECT_FALSE(RxQueueFeeder::start(*q, nullptr, &control, -1));
    EXPECT_EQ(sim.hub->getPortCount(), portsBefore);
    EXPECT_FALSE(q->isBusy());
    EXPECT_TRUE(IQQueues::instance().delQueue(name.c_str()));
}
