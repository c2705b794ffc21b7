// The copy helpers of a stream hub: they copy only when a block comes and
// sleep in between.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "radio/hubcopier.h"
#include "testsupport.h"

namespace {

// A field of the thread's status ("" when the thread is gone).
std::string status(int tid, const std::string& key) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// How often the thread went to sleep of its own accord so far.
long sleeps(int tid) { return atol(status(tid, "voluntary_ctxt_switches").c_str()); }

bool asleep(int tid) { return status(tid, "State").find('S') != std::string::npos; }

void freeAll(CpxSampleQueue& q) {
    while (CpxBlock* b = q.tryPop()) free_cpx_block(b);
}

}  // namespace

TEST(HubCopier, HelpersSleepUntilABlockComesAndEndWithTheCopier) {
    const std::set<int> before = processThreads();
    CpxSampleQueue a("a", 10), b("b", 10), c("c", 10);
    std::vector<CpxSampleQueue*> queues{&a, &b, &c};
    CpxBlock* block = new_cpx_block(1000);
    block->length = 1000;
    std::vector<int> helpers;
    std::vector<HubCopier::Outcome> outcomes;
    {
        HubCopier copier(3);
        copier.deliver(block, queues, outcomes);
        EXPECT_EQ(a.size() + b.size() + c.size(), 3u);
        EXPECT_EQ(outcomes, std::vector<HubCopier::Outcome>(3, HubCopier::kPushed));
        for (int tid : processThreads())
            if (!before.count(tid)) helpers.push_back(tid);
        ASSERT_FALSE(helpers.empty());
        // Each helper is back asleep once it has looked at the block.
        for (int tid : helpers) EXPECT_TRUE(waitUntil([&] { return asleep(tid); }));
        // A helper that looked for work on a timer would wake several times
        // in this second; one that waits for a block does not wake at all
        // (one switch is allowed for a wake the system makes up).
        std::vector<long> first;
        for (int tid : helpers) first.push_back(sleeps(tid));
        sleepMs(1000);
        for (size_t i = 0; i < helpers.size(); i++)
            EXPECT_LE(sleeps(helpers[i]) - first[i], 1) << "helper " << helpers[i] << " woke without a block";
        // Still there for the next block.
        copier.deliver(block, queues, outcomes);
        EXPECT_EQ(a.size() + b.size() + c.size(), 6u);
    }
    // The copier has joined its helpers; the system lists a joined thread a
    // moment longer.
    for (int tid : helpers)
        EXPECT_TRUE(waitUntil([&] { return !processThreads().count(tid); })) << "helper " << tid
                                                                              << " outlived its copier";
    free_cpx_block(block);
    freeAll(a);
    freeAll(b);
    freeAll(c);
}
