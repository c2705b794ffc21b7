// The DDC bank on the test radio: the slicer thread and what reaches the
// channels' queues, the waits that a stop, a release or a shutdown must end,
// creation racing with release, and the end of a bank.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/taskdirectory.h"
#include "radio/ddcbankchannelregistry.h"
#include "radio/sliceouputqueue.h"
#include "radio/streamslicer.h"
#include "dsp/overlapsavechannelbank.h"
#include "radiotestsupport.h"

namespace {

// Tests drive a DDCBank fed by a simulated radio, creating channels by bandwidth and offset and
// reading blocks from each channel's SliceOuputQueue. Starting a channel starts the bank's slicer
// thread, which splits the radio stream into every running channel's queue. Stopping a channel,
// removing it from the DDCBankChannelRegistry singleton, or shutting the bank down must end a
// blocking pop, and destroying the bank must release every channel. Deadlines from pop_within,
// waitUntil and withinDeadline turn a hang into a failure instead of a stuck run.
constexpr uint32_t kBlock = 16384;
// The tone of the test radio lies 100 kHz above its 100 MHz centre.
const char* const kTone = ",signal=tone,tone_hz=100.1e6,noise=0,pace=realtime,rate=1000000";

// Pops with a deadline, so that a failing test does not wait for ever.
CpxBlock* pop_within(SliceOuputQueue& c, int64_t ms = 10000) {
    const int64_t end = steadyMs() + ms;
    // The lambda captures the absolute end time by value, so every check compares against the same
    // deadline.
    return c.popBlock(true, [end] { return steadyMs() > end; });
}

TEST(StreamSlicer, BlockSizeGivesTheChunks) {
    SimRadio radio("slicer-size");
    ASSERT_TRUE(radio.dev);
    struct Row {
        uint32_t asked, block, chunk;
    } rows[] = {{0, 131072, 65536}, {4096, 4096, 2048}, {32768, 32768, 16384}};
    for (const Row& r : rows) {
        DDCBank bank(1, radio.dev, 2, r.asked);
        EXPECT_EQ(bank.getBlockSize(), r.block);
        EXPECT_EQ(bank.getMaxChunk(), r.chunk);
        EXPECT_FALSE(bank.isSlicerRunning());
    }
    // A block size of no more than the overlap makes no channel.
    testing::internal::CaptureStderr();
    // A 4096 bank can be built, as the rows above show, but its channels cannot, and the refusal
    // is written to stderr.
    DDCBank small(1, radio.dev, 2, 4096);
    EXPECT_EQ(small.createChannel(100000, 0), nullptr);
    EXPECT_FALSE(small.hasSpareChannel());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("DDCBank : block size 4096 not usable"), std::string::npos);
}

TEST(StreamSlicer, ChannelsGetTheirSubBandWithTheInputsTimeAndAbsoluteCentre) {
    SimRadio radio("slicer-flow", kTone);
    ASSERT_TRUE(radio.dev);
    DDCBank bank(1, radio.dev, 3, kBlock);
    // Offset 100000 on the 100 MHz centre gives an absolute centre of 100.1 MHz, right on the
    // tone, and the output rate equals the 100000 bandwidth.
    auto onTone = bank.createChannel(100000, 100000);
    // Offset -200000 puts this channel at 99.8 MHz, 300 kHz away from the tone.
    auto offTone = bank.createChannel(100000, -200000);
    ASSERT_TRUE(onTone && offTone);
    EXPECT_EQ(onTone->getSampleRate(), 100000);
    EXPECT_EQ(onTone->getCenterFrequency(), 100100000);
    EXPECT_EQ(DDCBankChannelRegistry::instance().find(onTone->getUUID()), onTone);
    EXPECT_EQ(onTone->getOutputQueue()->getName(), "DDCBankChannel#" + onTone->getUUID());
    // Nothing is waiting, and a channel that was never started gives nothing.
    EXPECT_EQ(onTone->popBlock(false), nullptr);

    const int64_t before = nowMs();
    ASSERT_TRUE(onTone->start());
    ASSERT_TRUE(offTone->start());
    // Starting two channels starts the slicer only once.
    EXPECT_EQ(bank.getSlicerStarts(), 1);
    EXPECT_TRUE(bank.isSlicerRunning());

    CpxBlockPtr a(pop_within(*onTone));
    CpxBlockPtr b(pop_within(*offTone));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->centerFrequency, 100100000);
    EXPECT_EQ(b->centerFrequency, 99800000);
    EXPECT_EQ(a->sampleRate, 100000u);
    // The block's timestamp must fall within a second of the span from just before start to after
    // the pop.
    EXPECT_GE(a->timestamp, before - 1000);
    EXPECT_LE(a->timestamp, nowMs() + 1000);
    // The tone (amplitude 0.5) sits at 0 Hz in its channel, and is filtered
    // away in the other.
    double onPower = 0, offPower = 0;
    // Mean power over the second half of each block: a tone of amplitude 0.5 gives 0.5 squared,
    // 0.25.
    for (uint32_t i = a->length / 2; i < a->length; i++) onPower += std::norm(std::complex<float>(a->cpx()[i].re, a->cpx()[i].im));
    for (uint32_t i = b->length / 2; i < b->length; i++) offPower += std::norm(std::complex<float>(b->cpx()[i].re, b->cpx()[i].im));
    // The divisor counts the summed samples, so an odd length works too: length 5 sums indices 2
    // to 4, three samples.
    onPower /= a->length - a->length / 2;
    offPower /= b->length - b->length / 2;
    EXPECT_NEAR(onPower, 0.25, 0.02);
    EXPECT_LT(offPower, 1e-4);

    // A channel whose queue is full loses the next block with a message.
    testing::internal::CaptureStderr();
    // offTone is never popped, so its queue fills.
    ASSERT_TRUE(waitUntil([&] { return offTone->getOutputQueue()->isFull(); }, 20000));
    // Each block taken from onTone means the slicer produced another, which offTone's full queue
    // must drop and report.
    for (int got = 0; got < 12; got++) {
        CpxBlockPtr more(pop_within(*onTone));
        ASSERT_TRUE(more);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("int SliceOuputQueue::enqueue(CpxBlock*) : Queue is full"), std::string::npos) << err;
    // The full queue holds ten blocks.
    EXPECT_EQ(offTone->getOutputQueue()->size(), 10u);
    EXPECT_EQ(bank.getSlicerStarts(), 1);
}

TEST(StreamSlicer, WithoutARunningChannelBlocksAreFreedUnused) {
    SimRadio radio("slicer-idle", ",signal=zero,pace=realtime,rate=1000000");
    ASSERT_TRUE(radio.dev);
    DDCBank bank(1, radio.dev, 2, kBlock);
    auto c = bank.createChannel(100000, 0);
    ASSERT_TRUE(c);
    c->start();
    CpxBlockPtr first(pop_within(*c));
    ASSERT_TRUE(first);
    c->stop();
    // The size after stop is kept to show that no block is added while the channel is stopped.
    const size_t queued = c->getOutputQueue()->size();
    // Another consumer of the same stream counts the blocks that pass.
    StreamHubPort* watch = radio.hub->addPort(-1);
    watch->setActive(1);
    int seen = 0;
    while (seen < 15) {
        CpxBlockPtr b(watch->getDataQueue()->popFor(5000));
        ASSERT_TRUE(b) << "the stream stopped after " << seen << " blocks";
        seen++;
    }
    EXPECT_TRUE(bank.isSlicerRunning());
    // The bank's own input queue stays short, so the slicer keeps consuming and freeing blocks
    // with no running channel.
    EXPECT_LT(bank.getPort()->getDataQueue()->size(), 3u);
    EXPECT_EQ(c->getOutputQueue()->size(), queued);
    EXPECT_EQ(c->popBlock(false), nullptr);  // a stopped channel hands out nothing
    radio.hub->removePort(watch->getName());
    delete watch;
}

TEST(StreamSlicer, WaitingPopsEndOnStopReleaseAndShutdown) {
    SimRadio radio("slicer-wake", ",signal=zero,pace=realtime,rate=250000");
    ASSERT_TRUE(radio.dev);
    // Each case: make a channel, start it, let a thread wait on an empty
    // queue (nobody drains it faster than it fills, so empty it first), then act.
    enum Act { Stop, Release, Shutdown };
    for (Act act : {Stop, Release, Shutdown}) {
        withinDeadline(30, "a waiting channel pop", [&] {
            // 131072 samples at 250000 per second is about 0.52 s a block, so the waiter spends
            // most of its time blocked.
            DDCBank bank(1, radio.dev, 2, 131072);  // a block every half second
            auto c = bank.createChannel(50000, 0);
            ASSERT_TRUE(c);
            c->start();
            std::atomic<bool> done{false};
            std::atomic<int> got{0};
            std::thread waiter([&] {
                // The loop only ends when a blocking pop returns null, which is the wake-up each
                // case checks.
                while (CpxBlock* b = c->popBlock(true)) {
                    free_cpx_block(b);
                    got++;
                }
                done = true;
            });
            // Waiting for one block first makes sure the waiter has reached its blocking pop
            // before the act.
            ASSERT_TRUE(waitUntil([&] { return got.load() > 0; }, 10000));
            if (act == Stop) c->stop();
            if (act == Release) DDCBankChannelRegistry::instance().remove(c->getUUID());
            if (act == Shutdown) bank.shutdown();
            ASSERT_TRUE(waitUntil([&] { return done.load(); })) << act;
            waiter.join();
            // A released channel is detached from its bank and can no longer start.
            if (act == Release) {
                EXPECT_EQ(c->getBank(), nullptr);
                EXPECT_FALSE(c->start());
            }
        });
    }
}

TEST(StreamSlicer, CreationAndReleaseRaceWithoutDeadlock) {
    SimRadio radio("slicer-race");
    ASSERT_TRUE(radio.dev);
    DDCBank bank(1, radio.dev, 4, 8192);
    withinDeadline(60, "channel creation racing release", [&] {
        std::mutex m;
        std::vector<std::string> made;
        std::atomic<bool> stop{false};
        // Releases the newest channel while the main thread keeps creating, so both paths contend
        // for the bank at once.
        std::thread releaser([&] {
            while (!stop.load()) {
                std::string uuid;
                {
                    std::lock_guard<std::mutex> lock(m);
                    if (!made.empty()) {
                        uuid = made.back();
                        made.pop_back();
                    }
                }
                if (!uuid.empty()) DDCBankChannelRegistry::instance().remove(uuid);
            }
        });
        for (int i = 0; i < 200; i++) {
            auto c = bank.createChannel(100000, 0);
            // Null while all four slots are taken and the releaser has not yet freed one.
            if (!c) continue;
            std::lock_guard<std::mutex> lock(m);
            made.push_back(c->getUUID());
        }
        stop = true;
        releaser.join();
        // The releaser has been joined, so the leftover channels are released here and the bank
        // ends empty.
        for (const std::string& u : made) DDCBankChannelRegistry::instance().remove(u);
    });
    EXPECT_TRUE(bank.getChannels().empty());
    EXPECT_TRUE(bank.hasSpareChannel());
}

// Records the tasks asked to end.
class KillLog : public TaskDirectory {
public:
    bool taskName(int64_t, std::string&) override { return false; }
    // Records the ids the bank asks to end instead of ending any task; the mutex guards the set.
    bool killTask(int64_t tid) override {
        std::lock_guard<std::mutex> lock(m);
        killed.insert(tid);
        return true;
    }
    std::mutex m;
    std::set<int64_t> killed;
};

TEST(StreamSlicer, DestroyingABankReleasesItsChannelsAndEndsTheirOtherOwners) {
    SimRadio radio("slicer-end");
    ASSERT_TRUE(radio.dev);
    KillLog log;
    TaskDirectory* previous = TaskDirectory::get();
    // Stays installed until the bank is destroyed, so the destructor's kill requests reach the
    // log.
    TaskDirectory::install(&log);
    const size_t ports = static_cast<size_t>(radio.hub->getPortCount());
    std::vector<std::shared_ptr<SliceOuputQueue>> kept;
    {
        DDCBank bank(5, radio.dev, 3, 8192);
        EXPECT_EQ(static_cast<size_t>(radio.hub->getPortCount()), ports + 1);
        // Only 6 is expected to be asked to end: 5 is also the bank's first constructor argument,
        // and -1 is no owner.
        const int64_t owners[] = {5, 6, -1};
        for (int64_t owner : owners) {
            // Offsets are 0, 1000 and 2000, taken from the number of channels kept so far.
            auto c = bank.createChannel(100000, 1000.0f * static_cast<float>(kept.size()));
            ASSERT_TRUE(c);
            c->setOwnerTask(owner);
            kept.push_back(c);
        }
        // Every one of the three slots is in use, so a fourth channel is refused.
        EXPECT_EQ(bank.createChannel(100000, 0), nullptr);
        std::vector<DDCChannelDescriptor> list = bank.getChannels();
        ASSERT_EQ(list.size(), 3u);
        for (int32_t i = 0; i < 3; i++) {
            EXPECT_EQ(list[i].uuid, kept[i]->getUUID());
            EXPECT_EQ(list[i].position, i);
            EXPECT_EQ(list[i].bandwidth, 100000);
        }
        EXPECT_FLOAT_EQ(list[2].offset, 2000.0f);
        kept[0]->start();
        ASSERT_TRUE(bank.isSlicerRunning());
    }
    TaskDirectory::install(previous);
    EXPECT_EQ(log.killed, std::set<int64_t>{6});
    EXPECT_EQ(static_cast<size_t>(radio.hub->getPortCount()), ports);
    // The shared pointers keep the channels alive past the bank; each is unregistered, detached,
    // stopped and has its offset reset to 0.
    for (auto& c : kept) {
        EXPECT_EQ(DDCBankChannelRegistry::instance().find(c->getUUID()), nullptr);
        EXPECT_EQ(c->getBank(), nullptr);
        EXPECT_FALSE(c->isRunning());
        EXPECT_EQ(c->getOffset(), 0.0f);
    }
}

}  // namespace
