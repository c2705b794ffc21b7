// Stream hub fan-out and control, driven by a fake source: blocks are pushed
// straight into a queue hub's input queue.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <cstddef>
// The sanitizer runtime's allocator counter (sanitizer/allocator_interface.h,
// which the compiler does not always install).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"
#include "sampledata/iqqueues.h"
#include "testsupport.h"

namespace {

// A float block of n samples whose sample i holds (base + i, -(base + i)).
CpxBlock* makeBlock(uint32_t n, float base, const char* attribute = nullptr) {
    CpxBlock* b = new_cpx_block(n);
    b->length = n;
    b->sampleRate = 1000000;
    b->centerFrequency = 433920000;
    for (uint32_t i = 0; i < n; i++) {
        b->cpx()[i].re = base + i;
        b->cpx()[i].im = -(base + i);
    }
    if (attribute) b->attribute = strdup(attribute);
    return b;
}

// Hubs live until the process ends; each test makes its own.
struct QueueHub {
    CpxSampleQueue* input = new CpxSampleQueue("in", 10);
    StreamHub* hub = new StreamHub(input, nullptr);
};

// A queue hub with two active ports: the one a test reads late (the first
// port when slowIndex is 0, else the second) and the other.
struct TwoActivePorts {
    QueueHub h;
    StreamHubPort* slow;
    StreamHubPort* fast;
    explicit TwoActivePorts(int slowIndex) {
        StreamHubPort* ports[2] = {h.hub->addPort(-1), h.hub->addPort(-1)};
        ports[0]->setActive(1);
        ports[1]->setActive(1);
        slow = ports[slowIndex];
        fast = ports[1 - slowIndex];
    }
};

void freeAll(CpxSampleQueue* q) {
    while (CpxBlock* b = q->tryPop()) free_cpx_block(b);
}

// A named queue of the registry, deleted from it again (its delete message
// goes to standard output).
std::shared_ptr<IQQueue> namedQueue(const std::string& name) {
    return IQQueues::instance().getQueue(name.c_str(), true);
}
void deleteQueue(const std::string& name) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(IQQueues::instance().delQueue(name.c_str()));
    testing::internal::GetCapturedStdout();
}

// Bytes of heap memory in use in the whole process, from the allocator's
// own counters (the sanitizers replace the C library's allocator).
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

}  // namespace

TEST(StreamHub, HubWithoutPortsFreesEveryBlock) {
    QueueHub h;
    for (int i = 0; i < 30; i++) h.input->push(makeBlock(64, i));
    h.input->push(new_cpx_block(0));
    EXPECT_TRUE(waitUntil([&] { return h.input->isEmpty(); }));
    EXPECT_EQ(h.hub->getPortCount(), 0);
}

TEST(StreamHub, FirstPortGetsTheBlockOthersDeepCopies) {
    QueueHub h;
    StreamHubPort* a = h.hub->addPort(-1);
    StreamHubPort* b = h.hub->addPort(-1);
    StreamHubPort* c = h.hub->addPort(-1);
    a->setActive(1);
    b->setActive(1);
    c->setActive(1);
    CpxBlock* sent = makeBlock(1000, 5.0f, "tag");
    h.input->push(sent);
    CpxBlock* ga = a->getDataQueue()->popFor(3000);
    CpxBlock* gb = b->getDataQueue()->popFor(3000);
    CpxBlock* gc = c->getDataQueue()->popFor(3000);
    ASSERT_TRUE(ga && gb && gc);
    EXPECT_EQ(ga, sent);
    for (CpxBlock* copy : {gb, gc}) {
        EXPECT_NE(copy, ga);
        EXPECT_NE(copy->samples, ga->samples);
        ASSERT_NE(copy->attribute, nullptr);
        EXPECT_NE(copy->attribute, ga->attribute);
        EXPECT_STREQ(copy->attribute, "tag");
        EXPECT_EQ(copy->length, 1000u);
        EXPECT_EQ(copy->centerFrequency, 433920000);
        EXPECT_EQ(memcmp(copy->samples, ga->samples, 1000 * sizeof(TYPECPX)), 0);
    }
    // Freeing one leaves the others intact.
    free_cpx_block(ga);
    EXPECT_FLOAT_EQ(gb->cpx()[999].re, 1004.0f);
    EXPECT_FLOAT_EQ(gc->cpx()[0].im, -5.0f);
    free_cpx_block(gb);
    free_cpx_block(gc);
}

TEST(StreamHub, InactivePortsGetOnlyEndOfStream) {
    QueueHub h;
    StreamHubPort* first = h.hub->addPort(-1);
    StreamHubPort* second = h.hub->addPort(-1);
    h.input->push(makeBlock(16, 0));
    h.input->push(new_cpx_block(0));
    for (StreamHubPort* p : {first, second}) {
        CpxBlock* b = p->getDataQueue()->popFor(3000);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->length, 0u);
        free_cpx_block(b);
    }
    EXPECT_TRUE(waitUntil([&] { return h.input->isEmpty(); }));
    EXPECT_TRUE(first->getDataQueue()->isEmpty());
    EXPECT_TRUE(second->getDataQueue()->isEmpty());
}

TEST(StreamHub, SixteenBitBlocksReachPortsAsFloat) {
    QueueHub h;
    StreamHubPort* a = h.hub->addPort(-1);
    StreamHubPort* b = h.hub->addPort(-1);
    a->setActive(1);
    b->setActive(1);
    CpxBlock* blk = static_cast<CpxBlock*>(calloc(1, sizeof(CpxBlock)));
    blk->channels = 1;
    blk->length = blk->capacity = 2;
    blk->fullScale = 32768.0f;
    blk->dcOffset = 0.0f;
    int16_t* s = static_cast<int16_t*>(alloc_sample_buffer(8));
    s[0] = 16384, s[1] = -32768, s[2] = 0, s[3] = 8192;
    blk->samples = s;
    h.input->push(blk);
    for (StreamHubPort* p : {a, b}) {
        CpxBlock* got = p->getDataQueue()->popFor(3000);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->floatdata, 1);
        EXPECT_FLOAT_EQ(got->cpx()[0].re, 0.5f);
        EXPECT_FLOAT_EQ(got->cpx()[0].im, -1.0f);
        EXPECT_FLOAT_EQ(got->cpx()[1].im, 0.25f);
        free_cpx_block(got);
    }
}

// A consumer that does not read loses blocks; the others get every block in
// order. Its full queue is reported once, when it fills, and again only
// after it has taken a block since: a consumer that reads no more costs one
// line, not one for every block.
TEST(StreamHub, FullConsumerQueueDropsWhileOthersGoOn) {
    const std::string kFull = "void hub_dispatch_data_thread(StreamHubParams*)() outQueue full\n";
    auto count = [](const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
        return n;
    };
    for (int slowIndex : {0, 1}) {
        SCOPED_TRACE(slowIndex);
        TwoActivePorts two(slowIndex);
        QueueHub& h = two.h;
        StreamHubPort* slow = two.slow;
        StreamHubPort* fast = two.fast;
        // Blocks numbered from `from` on, paced so that the reading consumer
        // keeps up; true when it got each of them, in order.
        auto send = [&](int from, int blocks) {
            std::thread producer([&] {
                for (int i = from; i < from + blocks; i++) {
                    waitUntil([&] { return fast->getDataQueue()->size() + h.input->size() < 5; });
                    h.input->push(makeBlock(8, i * 8.0f));
                }
            });
            int got = 0;
            bool inOrder = true;
            while (got < blocks) {
                CpxBlock* b = fast->getDataQueue()->popFor(3000);
                if (!b) break;
                if (b->cpx()[0].re != (from + got) * 8.0f) inOrder = false;
                free_cpx_block(b);
                got++;
            }
            producer.join();
            return got == blocks && inOrder;
        };
        testing::internal::CaptureStderr();
        const bool first = send(0, 40);
        EXPECT_EQ(slow->getDataQueue()->size(), 10u);
        // Read again: the queue takes blocks, fills, and is reported anew.
        freeAll(slow->getDataQueue());
        const bool second = send(40, 20);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        EXPECT_EQ(slow->getDataQueue()->size(), 10u);
        EXPECT_EQ(count(err, kFull), 2u) << err;
        freeAll(slow->getDataQueue());
    }
}

// A consumer whose queue is full when a stream ends is owed the end: it gets
// it once it makes room, after the blocks it held and before any block of
// the next stream (which it misses while the end waits); an end missed while
// one is owed is owed too. The other consumer gets everything in order.
TEST(StreamHub, EndReachesAConsumerThatIsBehind) {
    for (int slowIndex : {0, 1}) {
        SCOPED_TRACE(slowIndex);
        TwoActivePorts two(slowIndex);
        QueueHub& h = two.h;
        CpxSampleQueue* slow = two.slow->getDataQueue();
        CpxSampleQueue* fast = two.fast->getDataQueue();
        // What the fast consumer reads: the first sample of each block, -1
        // for an end.
        std::vector<float> fastGot;
        auto feed = [&](std::vector<float> firsts) {
            for (float f : firsts) {
                h.input->push(f < 0 ? new_cpx_block(0) : makeBlock(4, f));
                CpxBlock* b = fast->popFor(5000);
                ASSERT_NE(b, nullptr);
                fastGot.push_back(b->length == 0 ? -1.0f : b->cpx()[0].re);
                free_cpx_block(b);
            }
        };
        testing::internal::CaptureStderr();
        std::vector<float> sent;
        for (int i = 0; i < 12; i++) sent.push_back(i * 10.0f);
        sent.push_back(-1);  // the first stream ends while the slow queue is full
        for (int i = 0; i < 3; i++) sent.push_back(1000.0f + i);
        sent.push_back(-1);  // and the second
        feed(sent);
        // The slow consumer reads only now: ten blocks of the first stream,
        // then both ends, nothing of the second stream.
        // Up to n blocks of the slow queue, as the fast consumer notes them.
        auto readSlow = [&](int n) {
            std::vector<float> got;
            for (int i = 0; i < n; i++) {
                CpxBlock* b = slow->popFor(5000);
                if (!b) break;
                got.push_back(b->length == 0 ? -1.0f : b->cpx()[0].re);
                free_cpx_block(b);
            }
            return got;
        };
        std::vector<float> slowGot = readSlow(12);
        std::vector<float> expected;
        for (int i = 0; i < 10; i++) expected.push_back(i * 10.0f);
        expected.push_back(-1);
        expected.push_back(-1);
        EXPECT_EQ(slowGot, expected);
        // A third stream reaches both consumers whole, with one end.
        feed({2000, 2001, -1});
        EXPECT_EQ(readSlow(3), (std::vector<float>{2000, 2001, -1}));
        EXPECT_TRUE(slow->isEmpty());
        testing::internal::GetCapturedStderr();
        sent.insert(sent.end(), {2000, 2001, -1});
        EXPECT_EQ(fastGot, sent);
    }
}

// A queue hub never feeds the queue it reads: the block would go round for
// good.
TEST(StreamHub, QueueHubRefusesItsInputAsAnOutput) {
    const std::string name = uniqueName("hub_own_in");
    std::shared_ptr<IQQueue> input = namedQueue(name);
    StreamHub* hub = new StreamHub(input);
    StreamHubRegistry::instance().registerHub(hub);
    std::string port;
    EXPECT_EQ(hub->addOutput(input, -1, port), StreamHub::OutputResult::OwnInput);
    EXPECT_EQ(port, "");
    EXPECT_EQ(hub->getPortCount(), 0);
    deleteQueue(name);
}

// Failures name what addOutput answered.
void PrintTo(StreamHub::OutputResult r, std::ostream* os) {
    static const char* const kNames[] = {"Added", "Ended", "OwnInput", "FeedsInput"};
    *os << kNames[static_cast<int>(r)];
}

namespace {

// Queue hubs, each over a named queue of its own, registered and wired to
// each other through the registry, like those of scripts.
struct HubChain {
    std::vector<std::string> names;
    std::vector<std::shared_ptr<IQQueue>> queues;
    std::vector<StreamHub*> hubs;
    // hub, port name: what was added, removed at the end.
    std::mutex portsLock;
    std::vector<std::pair<StreamHub*, std::string>> ports;

    explicit HubChain(int n) {
        for (int i = 0; i < n; i++) {
            names.push_back(uniqueName("hub_chain"));
            queues.push_back(namedQueue(names.back()));
            hubs.push_back(new StreamHub(queues.back()));
            StreamHubRegistry::instance().registerHub(hubs.back());
        }
    }
    // Hub `from` gets queue `to` as an output.
    StreamHub::OutputResult wire(int from, int to) {
        std::string port;
        StreamHub::OutputResult r = StreamHubRegistry::instance().addOutput(hubs[from], queues[to], -1, port);
        std::lock_guard<std::mutex> lock(portsLock);
        if (r == StreamHub::OutputResult::Added) ports.emplace_back(hubs[from], port);
        return r;
    }
    void unwireAll() {
        std::lock_guard<std::mutex> lock(portsLock);
        for (auto& p : ports) {
            StreamHubPort* port = p.first->findPort(p.second);
            EXPECT_TRUE(port && p.first->removePort(p.second));
            delete port;
        }
        ports.clear();
    }
    // The hubs end once they find their deleted inputs held by nobody else.
    ~HubChain() {
        unwireAll();
        for (const std::string& name : names) deleteQueue(name);
    }
};

}  // namespace

// An output that reaches the hub's own input through the outputs of other
// queue hubs is refused like the input itself; a chain or a diamond that
// never comes back is accepted. Hub i reads queue i.
TEST(StreamHub, QueueHubRefusesAnOutputThatFeedsItsInput) {
    using R = StreamHub::OutputResult;
    struct Wire {
        int from, to;
        R result;
    };
    struct Case {
        const char* tag;
        int hubs;
        std::vector<Wire> wires;
    };
    const Case cases[] = {
        {"two hubs", 2, {{0, 1, R::Added}, {1, 0, R::FeedsInput}}},
        {"three hubs", 3, {{0, 1, R::Added}, {1, 2, R::Added}, {2, 0, R::FeedsInput}, {2, 1, R::FeedsInput}}},
        {"chain", 3, {{0, 1, R::Added}, {1, 2, R::Added}}},
        {"diamond", 4, {{0, 1, R::Added}, {0, 2, R::Added}, {1, 3, R::Added}, {2, 3, R::Added}, {3, 0, R::FeedsInput}}},
        {"own input first", 2, {{0, 0, R::OwnInput}, {0, 1, R::Added}, {1, 1, R::OwnInput}}},
    };
    for (const Case& c : cases) {
        HubChain chain(c.hubs);
        for (const Wire& w : c.wires)
            EXPECT_EQ(chain.wire(w.from, w.to), w.result) << c.tag << ": " << w.from << " -> " << w.to;
        // A refused output leaves no port behind.
        size_t added = 0;
        for (const Wire& w : c.wires) added += w.result == R::Added;
        int ports = 0;
        for (StreamHub* hub : chain.hubs) ports += hub->getPortCount();
        EXPECT_EQ(static_cast<size_t>(ports), added) << c.tag;
        // Once the loop's other half is gone, the closing output is taken.
        if (c.wires.back().result == R::FeedsInput) {
            chain.unwireAll();
            EXPECT_EQ(chain.wire(c.wires.back().from, c.wires.back().to), R::Added) << c.tag;
        }
    }
}

// Two tasks each adding one half of a loop at the same time: exactly one of
// the two outputs is taken, whichever comes first.
TEST(StreamHub, ConcurrentHalvesOfALoopAreNotBothTaken) {
    using R = StreamHub::OutputResult;
    HubChain chain(2);
    int bothTaken = 0, otherwise = 0;
    for (int round = 0; round < 300; round++) {
        std::atomic<int> ready{0};
        R results[2] = {R::Ended, R::Ended};
        auto half = [&](int i) {
            ready++;
            while (ready.load() < 2) std::this_thread::yield();
            results[i] = chain.wire(i, 1 - i);
        };
        std::thread a(half, 0), b(half, 1);
        a.join();
        b.join();
        const int taken = (results[0] == R::Added) + (results[1] == R::Added);
        const int refused = (results[0] == R::FeedsInput) + (results[1] == R::FeedsInput);
        if (taken == 2)
            bothTaken++;
        else if (taken != 1 || refused != 1)
            otherwise++;
        chain.unwireAll();
    }
    EXPECT_EQ(bothTaken, 0) << "rounds in which both halves were taken, of 300";
    EXPECT_EQ(otherwise, 0) << "rounds in which neither was taken, or one ended otherwise";
}

TEST(StreamHub, ExternalQueueIsLeftToItsOwner) {
    QueueHub h;
    CpxSampleQueue* external = new CpxSampleQueue("named", 10);
    StreamHubPort* p = h.hub->addPort(external, -1);
    EXPECT_EQ(p->getDataQueue(), external);
    p->setActive(1);
    h.input->push(makeBlock(4, 0));
    ASSERT_TRUE(waitUntil([&] { return external->size() == 1; }));
    ASSERT_TRUE(h.hub->removePort(p->getName()));
    EXPECT_FALSE(h.hub->removePort(p->getName()));
    delete p;
    EXPECT_EQ(external->size(), 1u);
    freeAll(external);
    delete external;
}

TEST(StreamHub, PortsAreFoundAndRemovedByName) {
    QueueHub h;
    StreamHubPort* a = h.hub->addPort(-1);
    StreamHubPort* b = h.hub->addPort(0);
    EXPECT_EQ(b->getOwnerTid(), 0);
    EXPECT_EQ(b->getDataQueue()->getName(), "");  // the boot task keeps unnamed queues
    EXPECT_EQ(h.hub->getPortCount(), 2);
    EXPECT_EQ(h.hub->findPort(a->getName()), a);
    EXPECT_EQ(h.hub->findPort("nope"), nullptr);
    EXPECT_NE(a->getName(), b->getName());
    EXPECT_EQ(a->getHub(), h.hub);
    EXPECT_TRUE(h.hub->removePort(a->getName()));
    EXPECT_EQ(h.hub->getPortCount(), 1);
    delete a;
    h.hub->taskEnded(0);  // removes and deletes the boot task's port
    EXPECT_EQ(h.hub->getPortCount(), 0);
}

// Control posts on a queue hub never block, with or without ports.
TEST(StreamHub, QueueHubControlNeverBlocks) {
    QueueHub h;
    for (int i = 0; i < 100; i++) h.hub->postControl(new_stream_control_message(i % 2 ? STREAM_STOP : STREAM_START));
    StreamHubPort* p = h.hub->addPort(-1);
    for (int i = 0; i < 50; i++) {
        p->start(0, 0);
        EXPECT_TRUE(p->isActive());
        p->stop();
        EXPECT_FALSE(p->isActive());
        h.hub->postControl(new_stream_control_message(STREAM_START));
    }
    h.hub->postControl(nullptr);
    p->postControl(nullptr);
    EXPECT_TRUE(waitUntil([&] { return h.hub->getControl()->isEmpty() && !p->hasControl(); }));
}

TEST(StreamHub, PostedMessagesSetTheActiveFlag) {
    QueueHub h;
    StreamHubPort* p = h.hub->addPort(-1);
    p->postControl(new_stream_control_message(STREAM_START | STREAM_STOP));
    EXPECT_TRUE(p->isActive());
    p->postControl(new_stream_control_message(STREAM_STOP));
    EXPECT_FALSE(p->isActive());
    p->postControl(new_stream_control_message(STREAM_SET_FREQUENCY));
    EXPECT_FALSE(p->isActive());
}

TEST(StreamHubRegistry, QueueHubsAreFoundByTheirName) {
    StreamHubRegistry& r = StreamHubRegistry::instance();
    QueueHub a, b;
    const char* name = a.hub->getName();
    EXPECT_EQ(strlen(name), 36u);
    EXPECT_EQ(a.hub->getName(), name);  // one text, made once
    EXPECT_EQ(r.findHub(std::string(name)), nullptr);
    r.registerHub(a.hub);
    r.registerHub(nullptr);
    EXPECT_EQ(r.findHub(std::string(name)), a.hub);
    EXPECT_EQ(r.findHub(name), a.hub);
    EXPECT_EQ(r.findHub("no such hub"), nullptr);
    r.registerHub(a.hub);
    r.registerHub(b.hub);
    EXPECT_EQ(r.findHub(b.hub->getName()), b.hub);
    r.removeHub(b.hub);
    EXPECT_EQ(r.findHub(b.hub->getName()), nullptr);
    EXPECT_FALSE(r.setObserver(nullptr));
}

TEST(StreamHub, PortsComeAndGoWhileTheCopiesAreMade) {
    // The copies are made after the hub lock: a port removed meanwhile must
    // not be pushed into once it is gone, and every copy holds its block's
    // samples. Blocks are large enough to take recycled buffers.
    QueueHub h;
    StreamHubPort* keeper = h.hub->addPort(-1);
    keeper->setActive(1);
    std::atomic<bool> end{false};
    std::atomic<int> wrong{0};
    auto check = [&](CpxBlock* b) {
        if (b->length > 0 && (b->cpx()[b->length - 1].re != b->cpx()[0].re + (b->length - 1) ||
                              b->cpx()[b->length / 2].im != -(b->cpx()[0].re + b->length / 2)))
            wrong++;
        free_cpx_block(b);
    };
    std::thread producer([&] {
        for (int i = 0; !end; i++) {
            if (!h.input->pushFor(makeBlock(20000, static_cast<float>(i % 1000)), 100)) continue;
        }
    });
    std::thread drain([&] {
        while (!end)
            if (CpxBlock* b = keeper->getDataQueue()->popFor(50)) check(b);
    });
    int received = 0;
    // Three ports at a time beside the first: their copies are made by
    // several threads together.
    std::vector<StreamHubPort*> churn;
    for (int round = 0; round < 60; round++) {
        while (churn.size() < 3) {
            churn.push_back(h.hub->addPort(-1));
            churn.back()->setActive(1);
        }
        StreamHubPort* p = churn.front();
        churn.erase(churn.begin());
        for (int k = 0; k < 2; k++)
            if (CpxBlock* b = p->getDataQueue()->popFor(2000)) {
                received++;
                check(b);
            }
        p->setActive(0);
        ASSERT_TRUE(h.hub->removePort(p->getName()));
        delete p;
    }
    for (StreamHubPort* p : churn) {
        ASSERT_TRUE(h.hub->removePort(p->getName()));
        delete p;
    }
    end = true;
    producer.join();
    drain.join();
    EXPECT_GT(received, 60);
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_TRUE(h.hub->removePort(keeper->getName()));
    freeAll(keeper->getDataQueue());
    delete keeper;
    // What the hub still takes in meets no port.
    EXPECT_TRUE(waitUntil([&] { return h.input->isEmpty(); }));
}

// A port whose control queue nobody empties (no hub thread takes from it)
// holds a post only until the poster's stop: the message is dropped and the
// active flag still follows the post.
TEST(StreamHubPort, StopEndsAPostIntoAFullControlQueue) {
    struct Case {
        const char* tag;
        std::function<void(StreamHubPort&, const StopPredicate&)> post;
        bool active;
    } cases[] = {
        {"start", [](StreamHubPort& p, const StopPredicate& s) { p.start(0, 0, s); }, true},
        {"stop", [](StreamHubPort& p, const StopPredicate& s) { p.stop(s); }, false},
        {"setFrequency", [](StreamHubPort& p, const StopPredicate& s) { p.setFrequency(100000000, s); }, false},
        {"postControl",
         [](StreamHubPort& p, const StopPredicate& s) { p.postControl(new_stream_control_message(STREAM_START), s); },
         true},
    };
    for (const Case& c : cases) {
        CountingSemaphore semaphore(0);
        StreamHubPort port(&semaphore, nullptr, nullptr, 1.0f);
        port.setFrequency(1);
        port.setFrequency(2);
        std::atomic<bool> stop{false};
        std::atomic<bool> ended{false};
        std::thread poster([&] {
            c.post(port, [&] { return stop.load(); });
            ended = true;
        });
        ASSERT_TRUE(waitUntil([&] { return port.waitingPosts() > 0; })) << c.tag;
        stop = true;
        EXPECT_TRUE(waitUntil([&] { return ended.load(); })) << c.tag;
        // Lets a post that never gives up end, so that the case fails instead of hanging.
        while (!ended)
            if (StreamControlMessage* m = port.popControl()) free_stream_control_message(m);
        poster.join();
        EXPECT_EQ(port.isActive(), c.active) << c.tag;
        // The two first messages stay queued; the dropped one is freed.
        StreamControlMessage* m = port.popControl();
        ASSERT_TRUE(m) << c.tag;
        EXPECT_EQ(m->frequency, 1u) << c.tag;
        free_stream_control_message(m);
        m = port.popControl();
        ASSERT_TRUE(m) << c.tag;
        EXPECT_EQ(m->frequency, 2u) << c.tag;
        free_stream_control_message(m);
        EXPECT_FALSE(port.hasControl()) << c.tag;
    }
}

// An output whose named queue is deleted leaves the hub at the next block;
// the queue, with its blocks, is freed once nobody else holds it. The other
// outputs keep getting every block.
TEST(StreamHub, OutputOfADeletedQueueLeavesAtTheNextBlock) {
    QueueHub h;
    const std::string keptName = uniqueName("hub_kept"), goneName = uniqueName("hub_gone");
    std::shared_ptr<IQQueue> kept = namedQueue(keptName), gone = namedQueue(goneName);
    std::string port;
    EXPECT_EQ(h.hub->addOutput(kept, -1, port), StreamHub::OutputResult::Added);
    EXPECT_EQ(h.hub->addOutput(gone, -1, port), StreamHub::OutputResult::Added);
    std::weak_ptr<IQQueue> watch = gone;
    h.input->push(makeBlock(100, 0));
    CpxBlock* b = kept->getSampleQueue()->popFor(5000);
    ASSERT_NE(b, nullptr);
    free_cpx_block(b);
    EXPECT_TRUE(waitUntil([&] { return gone->getSampleQueue()->size() == 1; }));
    deleteQueue(goneName);
    gone.reset();
    // No block yet: the port still holds the queue, and a queue not deleted
    // stays in the hub.
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(h.hub->getPortCount(), 2);
    for (int i = 1; i <= 3; i++) h.input->push(makeBlock(100, i * 100));
    for (int i = 1; i <= 3; i++) {
        CpxBlock* k = kept->getSampleQueue()->popFor(5000);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->cpx()[0].re, i * 100);
        free_cpx_block(k);
    }
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    EXPECT_EQ(h.hub->getPortCount(), 1);
    deleteQueue(keptName);
}

// A queue hub over a named queue that was deleted and that nobody else
// holds ends all its threads (the copy helpers included) and frees the
// queue; it then answers like a hub without samples and keeps no output.
TEST(StreamHub, QueueHubEndsOnceItsDeletedInputIsHeldByNobodyElse) {
    const std::set<int> before = processThreads();
    const std::string inName = uniqueName("hub_in");
    std::shared_ptr<IQQueue> input = namedQueue(inName);
    StreamHub* hub = new StreamHub(input);
    // Hubs live until the process ends; once its threads end, this one is
    // reached through the registry alone.
    StreamHubRegistry::instance().registerHub(hub);
    std::vector<std::string> outNames;
    std::vector<std::shared_ptr<IQQueue>> outs;
    for (int i = 0; i < 3; i++) {
        outNames.push_back(uniqueName("hub_out"));
        outs.push_back(namedQueue(outNames.back()));
        std::string port;
        EXPECT_EQ(hub->addOutput(outs.back(), -1, port), StreamHub::OutputResult::Added);
    }
    input->getSampleQueue()->push(makeBlock(20000, 1));
    for (auto& q : outs) {
        CpxBlock* b = q->getSampleQueue()->popFor(5000);
        ASSERT_NE(b, nullptr);
        free_cpx_block(b);
    }
    std::set<int> started;
    for (int tid : processThreads())
        if (!before.count(tid)) started.insert(tid);
    EXPECT_GE(started.size(), 3u);  // dispatch, control and copy helpers

    std::weak_ptr<IQQueue> watch = input;
    deleteQueue(inName);
    // Deleted, but still held here: the hub goes on.
    input->getSampleQueue()->push(makeBlock(100, 7));
    CpxBlock* b = outs[0]->getSampleQueue()->popFor(5000);
    ASSERT_NE(b, nullptr);
    free_cpx_block(b);
    EXPECT_FALSE(hub->hasEnded());
    input.reset();
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    EXPECT_TRUE(waitUntil([&] {
        std::set<int> now = processThreads();
        for (int tid : started)
            if (now.count(tid)) return false;
        return true;
    }));
    EXPECT_TRUE(hub->hasEnded());
    EXPECT_EQ(hub->getPortCount(), 0);
    EXPECT_EQ(hub->getInput(), nullptr);
    // A later output is refused and not kept, and control posts never wait.
    std::string late;
    EXPECT_EQ(hub->addOutput(outs[0], -1, late), StreamHub::OutputResult::Ended);
    EXPECT_EQ(late, "");
    EXPECT_EQ(hub->getPortCount(), 0);
    EXPECT_EQ(outs[0].use_count(), 2);  // here and in the registry
    for (int i = 0; i < 20; i++) hub->postControl(new_stream_control_message(STREAM_START));
    for (const std::string& name : outNames) deleteQueue(name);
}

// A queue hub whose threads ended stays for good, reached through the
// registry: it keeps its own small record and name, not the buffers of its
// threads' work (control queue, backlog), so that scripts making and
// dropping hubs all day do not grow the process. About 2 KiB per hub with
// those buffers, some 600 bytes without them.
TEST(StreamHub, EndedQueueHubKeepsLessThanOneKibibyte) {
    const std::set<int> before = processThreads();
    // Batches of a few hubs at a time keep the number of threads low; each
    // batch is made, its inputs deleted, and waited for until its threads
    // are gone.
    auto endedHubs = [&](int count) {
        std::vector<StreamHub*> hubs;
        for (int i = 0; i < count; i++) {
            const std::string name = uniqueName("ended_hub_in");
            StreamHub* hub = new StreamHub(namedQueue(name));
            StreamHubRegistry::instance().registerHub(hub);
            deleteQueue(name);
            hubs.push_back(hub);
        }
        EXPECT_TRUE(waitUntil([&] {
            for (StreamHub* hub : hubs)
                if (!hub->hasEnded()) return false;
            for (int tid : processThreads())
                if (!before.count(tid)) return false;
            return true;
        }, 20000));
    };
    endedHubs(20);  // what the first hubs set up once is not counted
    const size_t heapBefore = heapInUse();
    const int kBatches = 15, kBatch = 20;
    for (int b = 0; b < kBatches; b++) endedHubs(kBatch);
    const size_t heapAfter = heapInUse();
    const double perHub = (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / (kBatches * kBatch);
    EXPECT_LT(perHub, 1024.0);
}
