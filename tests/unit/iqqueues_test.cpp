// Named sample queues: the registry, the file feeder and the queue writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sampledata/flatiqfilereader.h"
#include "sampledata/flatiqfilewriter.h"
#include "sampledata/iqqueues.h"
#include "testsupport.h"

namespace {

class IQQueuesTest : public ::testing::Test {
protected:
    // Every test works in its own temporary directory, and a failed setup stops the test before
    // any file is made.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    std::string path(const std::string& name) const { return dir.path(name); }

    // A CF32 file of n samples i + i/2 j, made by numpy.
    std::string makeFile(const std::string& name, int n) {
        std::string file = path(name);
        // The command writes n interleaved little-endian float32 pairs, sample k being re = k and
        // im = k/2, so a block's first real part tells its offset in the file; a non-zero exit
        // status fails the test but the path is still returned.
        std::string cmd = "/usr/bin/python3 -c \"import numpy as np; x = np.arange(" + std::to_string(n) +
                          ", dtype=np.float32); np.stack([x, x / 2], axis=1).astype('<f4').tofile('" + file + "')\"";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return file;
    }

    // Each call opens a new CF32 reader over the file, and the queue takes ownership of it through
    // the unique_ptr.
    static std::unique_ptr<IQReader> reader(const std::string& file) {
        return std::unique_ptr<IQReader>(new FlatIQFileReader(file.c_str(), FlatIQFileReader::CF32));
    }

    // Pops with a bound; null after 5 s.
    static CpxBlock* popWithin(CpxSampleQueue* q) { return q->popFor(5000); }

    TempDir dir;
};

// The registry is one shared instance for the process, so uniqueName keeps these names apart from
// the queues of other tests.
TEST_F(IQQueuesTest, RegistryFindsCreatesAndDeletes) {
    IQQueues& reg = IQQueues::instance();
    const std::string name = uniqueName("qt-a");
    // A lookup with create false on an unknown name gives null rather than making a queue.
    EXPECT_EQ(reg.getQueue(uniqueName("qt-none").c_str(), false), nullptr);
    auto a = reg.getQueue(name.c_str(), true);
    ASSERT_NE(a, nullptr);
    // Asking again with create true returns the queue already registered, not a second one.
    EXPECT_EQ(reg.getQueue(name.c_str(), true), a);
    EXPECT_EQ(reg.getQueue(name.c_str(), false), a);
    EXPECT_EQ(a->getName(), name);
    // A queue made by the registry holds 10 blocks.
    EXPECT_EQ(a->getSampleQueue()->getCapacity(), 10u);

    // delQueue reports each deletion on standard output, and the captured text must match it
    // exactly.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reg.delQueue(name.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bool IQQueues::delQueue(char*) Queue " + name + " deleted.\n");
    // A repeated delete, an empty name and a null name each return false.
    EXPECT_FALSE(reg.delQueue(name.c_str()));
    EXPECT_FALSE(reg.delQueue(""));
    EXPECT_FALSE(reg.delQueue(nullptr));
    // A holder keeps the deleted queue usable; the name now makes a new queue.
    a->getSampleQueue()->push(new_cpx_block(4, 1));
    CpxBlock* b = a->getSampleQueue()->tryPop();
    ASSERT_NE(b, nullptr);
    free_cpx_block(b);
    // Creating under the same name after the delete yields a distinct object, which is removed
    // again so the registry is left as found.
    auto fresh = reg.getQueue(name.c_str(), true);
    EXPECT_NE(fresh, a);
    reg.delQueue(name.c_str());
}

TEST_F(IQQueuesTest, FileFeederBlocksIdsStampsAndEnd) {
    std::string file = makeFile("f.cf32", 150000);
    struct Case {
        bool withOptions;
        uint64_t rate;
    } cases[] = {{true, 1000000}, {false, 0}};
    for (const Case& c : cases) {
        auto q = std::make_shared<IQQueue>("qt-feed", 10);
        std::unique_ptr<file_feed_options> opt;
        if (c.withOptions) opt.reset(new file_feed_options());
        ASSERT_TRUE(q->readFromFile(reader(file), std::move(opt)));
        EXPECT_TRUE(q->isFromFile());
        EXPECT_FALSE(q->isSendingToFile());
        // A second start while the feeder runs is refused.
        EXPECT_FALSE(q->writeToFile(std::unique_ptr<IQWriter>(new FlatIQFileWriter(path("x").c_str(), 2, true))));
        // Blocks hold at most 65536 samples, and 150000 = 65536 + 65536 + 18928; a zero-length
        // block then marks the end of the file.
        const uint32_t sizes[] = {65536, 65536, 18928, 0};
        for (uint32_t i = 0; i < 4; i++) {
            CpxBlock* b = popWithin(q->getSampleQueue());
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->length, sizes[i]);
            // Ids count blocks from 0, and the end block gets the next id.
            EXPECT_EQ(b->id, i);
            if (b->length) {
                EXPECT_EQ(b->sampleRate, c.rate);
                EXPECT_EQ(b->centerFrequency, 0);
                // Block i starts at sample 65536·i, whose real part is that index; for example,
                // block 2 starts with 131072.
                EXPECT_EQ(b->cpx()[0].re, 65536.0f * i);
            }
            free_cpx_block(b);
        }
        // After the end block the feeder leaves file mode by itself, yet the queue still reports a
        // thread until it is stopped.
        EXPECT_TRUE(waitUntil([&] { return !q->isFromFile(); }));
        EXPECT_TRUE(q->hasThread());
    }
}

TEST_F(IQQueuesTest, StopEndsAFeederThatNobodyDrains) {
    std::string file = makeFile("big.cf32", 200000);
    auto q = std::make_shared<IQQueue>("qt-stop", 10);
    std::unique_ptr<file_feed_options> opt(new file_feed_options());
    // With 1000-sample blocks the 200000-sample file gives 200 blocks, far more than the 10 slots,
    // so the feeder is left blocked on a full queue.
    opt->blockSize = 1000;
    ASSERT_TRUE(q->readFromFile(reader(file), std::move(opt)));
    ASSERT_TRUE(waitUntil([&] { return q->getSampleQueue()->isFull(); }));
    // The stop does not wait for room in the queue.
    withinDeadline(30, "the stop of a feeder that nobody drains", [&] { EXPECT_TRUE(q->stop()); });
    EXPECT_FALSE(q->isFromFile());
    // The queue takes a new worker after the stop.
    ASSERT_TRUE(q->readFromFile(reader(file), nullptr));
    EXPECT_TRUE(q->stop());
}

TEST_F(IQQueuesTest, QueueWriterWritesUntilTheEndBlock) {
    auto q = std::make_shared<IQQueue>("qt-write", 10);
    ASSERT_TRUE(q->writeToFile(
        std::unique_ptr<IQWriter>(new FlatIQFileWriter(path("o.cs8").c_str(), FlatIQFileWriter::CS8, true))));
    EXPECT_TRUE(q->isSendingToFile());
    for (int i = 0; i < 3; i++) {
        CpxBlock* b = new_cpx_block(100, 1);
        b->length = 100;
        q->getSampleQueue()->push(b);
    }
    // A zero-length block ends the writer; the three 100-sample blocks before it are written as
    // CS8 at two bytes per sample, so 3 × 100 × 2 = 600 bytes.
    q->getSampleQueue()->push(new_cpx_block(0, 1));
    EXPECT_TRUE(waitUntil([&] { return !q->isSendingToFile(); }));
    struct stat st;
    ASSERT_EQ(stat(path("o.cs8").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 600);
}

TEST_F(IQQueuesTest, StopEndsAWriterWaitingForAFifoReader) {
    // Opening a FIFO for writing blocks until something opens it for reading, and nothing does
    // here.
    ASSERT_EQ(mkfifo(path("w.cf32").c_str(), 0600), 0);
    const std::string name = uniqueName("qt-fifo");
    // The queue comes from the registry so that deleting its name is what has to stop the worker.
    auto q = IQQueues::instance().getQueue(name.c_str(), true);
    ASSERT_TRUE(q->writeToFile(
        std::unique_ptr<IQWriter>(new FlatIQFileWriter(path("w.cf32").c_str(), FlatIQFileWriter::CF32, true))));
    CpxBlock* b = new_cpx_block(10, 1);
    b->length = 10;
    q->getSampleQueue()->push(b);
    // Once the worker took the block it waits for a reader of the FIFO.
    ASSERT_TRUE(waitUntil([&] { return q->getSampleQueue()->isEmpty(); }));
    // Deleting the name stops the worker (outside the registry lock).
    withinDeadline(30, "the deletion of a queue whose writer waits for a FIFO reader",
                   [&] { EXPECT_TRUE(IQQueues::instance().delQueue(name.c_str())); });
    EXPECT_FALSE(q->isSendingToFile());
}

TEST_F(IQQueuesTest, AFeederKeepsItsQueueAlive) {
    std::string file = makeFile("k.cf32", 5000);
    // Only a weak reference outlives the scope, so the queue survives only while something else
    // holds it.
    std::weak_ptr<IQQueue> weak;
    {
        auto q = std::make_shared<IQQueue>("qt-keep", 10);
        weak = q;
        ASSERT_TRUE(q->readFromFile(reader(file), nullptr));
    }
    // The feeder owns the queue until it has ended: its blocks can be taken.
    // Each pop holds the queue while it runs, as every real consumer does.
    auto pop = [&]() -> CpxBlock* {
        std::shared_ptr<IQQueue> q = weak.lock();
        return q ? popWithin(q->getSampleQueue()) : nullptr;
    };
    CpxBlock* b = pop();
    ASSERT_NE(b, nullptr);
    // 5000 samples fit in one block under default options, so one data block arrives and then the
    // end block.
    EXPECT_EQ(b->length, 5000u);
    free_cpx_block(b);
    b = pop();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 0u);
    free_cpx_block(b);
    // Once the feeder has ended and released its hold, no owner remains and the queue is
    // destroyed.
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
}

}  // namespace
