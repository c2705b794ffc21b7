// The blocking queue: order, waits for room and for elements, ownership, and
// many producers and consumers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sampledata/blockingqueue.h"
#include "testsupport.h"

// ---- BlockingQueue ----------------------------------------------------------

namespace {
// Test element that records which producer made it and its sequence number; the destructor bumps
// one shared counter, so a test can tell whether the queue deleted anything it held.
struct Item {
    int producer;
    int seq;
    static std::atomic<int> destroyed;
    ~Item() { destroyed++; }
};
// Starts at 0; DestroyingFreesNothing resets it before counting.
std::atomic<int> Item::destroyed{0};
}  // namespace

// A queue of capacity 3 holding pointers to stack ints; it checks that pops return the pushed
// addresses in push order, and that the query methods track each push and pop.
TEST(BlockingQueue, FifoOrderAndQueries) {
    BlockingQueue<int> q("fifo", 3);
    int v[3] = {1, 2, 3};
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.getName(), "fifo");
    for (int& x : v) q.push(&x);
    EXPECT_TRUE(q.isFull());
    EXPECT_EQ(q.size(), 3u);
    // Once full, tryPush and the timed pushFor give up and return false instead of blocking; the
    // queue only holds pointers, so offering an address already inside is allowed.
    EXPECT_FALSE(q.tryPush(&v[0]));
    EXPECT_FALSE(q.pushFor(&v[0], 5));
    EXPECT_EQ(q.pop(), &v[0]);
    EXPECT_EQ(q.pop(), &v[1]);
    EXPECT_EQ(q.tryPop(), &v[2]);
    // When empty, tryPop returns nullptr at once and popFor returns nullptr when its limit runs
    // out.
    EXPECT_EQ(q.tryPop(), nullptr);
    EXPECT_EQ(q.popFor(5), nullptr);
    EXPECT_TRUE(q.isEmpty());
}

// A push waits while the queue is full and a pop while it is empty, the
// timed ones as well; each goes on once the other side made room or came.
TEST(BlockingQueue, PushWaitsForRoomAndPopForElement) {
    // Each case runs the same steps, once with the blocking calls and once with the timed ones;
    // the timed limit of 60000 is large, so in this test those calls should end only because the
    // other side acted.
    struct Case {
        const char* tag;
        bool timed;
    } cases[] = {{"push, pop", false}, {"pushFor, popFor", true}};
    for (const Case& c : cases) {
        // Capacity 1, so pushing a fills the queue and the producer's push of b has to wait.
        BlockingQueue<int> q("wait", 1);
        int a = 1, b = 2;
        q.push(&a);
        EXPECT_EQ(q.waiting(), 0u);
        std::atomic<bool> pushed{false};
        std::thread producer([&] {
            if (c.timed)
                pushed = q.pushFor(&b, 60000);
            else {
                q.push(&b);
                pushed = true;
            }
        });
        ASSERT_TRUE(waitUntil([&] { return q.waiting() == 1; })) << c.tag;
        // While the producer is blocked, its element is not in the queue yet: pushed is still
        // false and the size stays at 1.
        EXPECT_FALSE(pushed.load()) << c.tag;
        EXPECT_EQ(q.size(), 1u) << c.tag;
        // Popping a makes room; the blocked push then finishes, so the join returns and pushed has
        // become true.
        EXPECT_EQ(q.pop(), &a) << c.tag;
        producer.join();
        EXPECT_TRUE(pushed.load()) << c.tag;
        EXPECT_EQ(q.waiting(), 0u) << c.tag;
        EXPECT_EQ(q.pop(), &b) << c.tag;

        // The second half mirrors the first: a consumer now blocks on the empty queue until a push
        // arrives.
        std::atomic<int*> got{nullptr};
        std::thread consumer([&] { got = c.timed ? q.popFor(60000) : q.pop(); });
        ASSERT_TRUE(waitUntil([&] { return q.waiting() == 1; })) << c.tag;
        EXPECT_EQ(got.load(), nullptr) << c.tag;
        q.push(&a);
        consumer.join();
        EXPECT_EQ(got.load(), &a) << c.tag;
        EXPECT_EQ(q.waiting(), 0u) << c.tag;
    }
}

// The queue stores raw pointers and does not own them: destroying it with two items still inside
// deletes neither, so the counter stays 0 and the test deletes them itself.
TEST(BlockingQueue, DestroyingFreesNothing) {
    Item::destroyed = 0;
    Item* items[2] = {new Item{0, 0}, new Item{0, 1}};
    {
        BlockingQueue<Item> q("keep", 10);
        q.push(items[0]);
        q.push(items[1]);
    }
    EXPECT_EQ(Item::destroyed.load(), 0);
    delete items[0];
    delete items[1];
}

// Several producers and consumers: every item comes out exactly once, and
// each consumer sees the items of one producer in the order they were pushed.
TEST(BlockingQueue, MultiProducerMultiConsumerStress) {
    // 80000 items pass through only 10 slots, so producers and consumers block often.
    constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 20000;
    BlockingQueue<Item> q("stress", 10);
    std::vector<std::thread> threads;
    std::vector<std::vector<Item*>> received(kConsumers);
    for (int p = 0; p < kProducers; p++) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; i++) {
                Item* it = new Item{p, i};
                // Every third item goes in through pushFor with a limit of 1, retried until it
                // succeeds, so timed and blocking pushes are mixed.
                if (i % 3 == 0) {
                    while (!q.pushFor(it, 1)) {
                    }
                } else {
                    q.push(it);
                }
            }
        });
    }
    for (int c = 0; c < kConsumers; c++) {
        threads.emplace_back([&, c] {
            for (;;) {
                // Odd-numbered consumers start with a blocking pop; even ones use only popFor(1),
                // retried until it returns an item.
                Item* it = (c % 2) ? q.pop() : nullptr;
                while (!it) it = q.popFor(1);
                // A producer of -1 marks a stop item; each consumer takes exactly one, deletes it
                // and exits.
                if (it->producer < 0) {
                    delete it;
                    return;
                }
                received[c].push_back(it);
            }
        });
    }
    // Producers are joined first, so every real item is queued before any stop item; with FIFO
    // order, once any consumer reaches a stop item, no real item is left behind it.
    for (int p = 0; p < kProducers; p++) threads[p].join();
    for (int c = 0; c < kConsumers; c++) q.push(new Item{-1, 0});
    // The consumer threads follow the producers in threads, starting at index kProducers.
    for (size_t t = kProducers; t < threads.size(); t++) threads[t].join();

    std::vector<std::vector<int>> seen(kProducers, std::vector<int>(kPerProducer, 0));
    for (auto& list : received) {
        // For each consumer, the last seq seen per producer; it starts at -1, below the first seq
        // of 0, so every sequence must rise strictly.
        std::vector<int> last(kProducers, -1);
        for (Item* it : list) {
            EXPECT_GT(it->seq, last[it->producer]) << "order of producer " << it->producer;
            last[it->producer] = it->seq;
            seen[it->producer][it->seq]++;
            delete it;
        }
    }
    // Every (producer, seq) pair must have been received exactly once; a count of 0 means an item
    // was lost and a count of 2 means it was delivered twice.
    for (int p = 0; p < kProducers; p++)
        for (int i = 0; i < kPerProducer; i++) ASSERT_EQ(seen[p][i], 1) << p << "/" << i;
    EXPECT_TRUE(q.isEmpty());
}
