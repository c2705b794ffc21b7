/*
 * Tests a named key-value store reached through shared_map_get_store, where the second argument
 * says whether a missing store may be created. The first test checks that each name maps to one
 * store, that values are replaced, that keys come back sorted and that keys with zero bytes stay
 * whole. The second test has four threads write disjoint keys into one store at once and checks
 * that none is lost.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "js/sharedmapstore.h"
#include "testsupport.h"

TEST(SharedMapStore, SetGetEraseAndKeyOrder) {
    const std::string name = uniqueName("unit_store");
    // With true, a new name creates its store; later calls with either flag must return that same
    // pointer, and false on an unknown name returns null.
    SharedMapStore* s = shared_map_get_store(name, true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(shared_map_get_store(name, true), s);
    EXPECT_EQ(shared_map_get_store(name, false), s);
    EXPECT_EQ(shared_map_get_store(uniqueName("unit_store_absent"), false), nullptr);

    s->set("b", "1");
    s->set("a", "\"x\"");
    s->set("C", "{}");
    s->set("b", "2");  // replaces
    std::string v;
    ASSERT_TRUE(s->get("b", v));
    EXPECT_EQ(v, "2");
    EXPECT_FALSE(s->get("zz", v));
    // In byte order uppercase 'C' (0x43) sorts before lowercase 'a' (0x61), so C comes first.
    EXPECT_EQ(s->keys(), (std::vector<std::string>{"C", "a", "b"}));  // byte order
    // Keys are whole texts: a zero byte inside does not make two keys one.
    s->set(std::string("k\0one", 5), "1");
    s->set(std::string("k\0two", 5), "2");
    EXPECT_TRUE(s->contains(std::string("k\0one", 5)));
    EXPECT_FALSE(s->contains("k"));
    s->erase(std::string("k\0one", 5));
    s->erase(std::string("k\0two", 5));
    s->erase("never there");
    EXPECT_TRUE(s->contains("a"));
    s->erase("a");
    EXPECT_FALSE(s->contains("a"));
    // The zero-byte keys and "a" were erased, and erasing the absent key changed nothing, so only
    // C and b are left.
    EXPECT_EQ(s->keys().size(), 2u);
}

TEST(SharedMapStore, ConcurrentWritersKeepEveryKey) {
    const int kThreads = 4, kKeys = 500;
    const std::string name = uniqueName("unit_concurrent");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // Each thread looks the store up by name itself, so several creating calls race; thread t
        // writes keys "t:0" to "t:499", which no other thread uses.
        threads.emplace_back([t, &name] {
            SharedMapStore* s = shared_map_get_store(name, true);
            for (int i = 0; i < kKeys; i++) {
                std::string key = std::to_string(t) + ":" + std::to_string(i);
                s->set(key, std::to_string(i));
                std::string v;
                s->get(key, v);
                // The get and keys calls only mix reads in with the writes; their answers are not
                // checked.
                s->keys();
            }
        });
    }
    for (auto& th : threads) th.join();
    SharedMapStore* s = shared_map_get_store(name, false);
    ASSERT_NE(s, nullptr);
    // 4 threads times 500 keys gives 2000 distinct keys.
    EXPECT_EQ(s->keys().size(), static_cast<size_t>(kThreads * kKeys));
    std::string v;
    // 3:499 is the last key written by the last thread.
    ASSERT_TRUE(s->get("3:499", v));
    EXPECT_EQ(v, "499");
}
