// The copies of one block for the ports of a stream hub that get a copy,
// made by the hub's dispatch thread together with a few helper threads of
// the copier's own, so that one block's copies for many ports take the time
// of a few. Each copy goes to its queue without waiting: a full queue misses
// the block, and the caller is told which queues did.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sampledata/cpxblock.h"

class HubCopier {
public:
    // What became of the copy for one queue.
    enum Outcome : uint8_t {
        kPushed,
        kQueueFull,  // the queue missed the block
        kNoCopy,     // no memory for the copy
    };

    // Up to `helpers` threads, started at the first block with two copies or
    // more; they sleep until a block with two copies or more comes.
    explicit HubCopier(unsigned helpers);
    // Ends the helpers and waits for them.
    ~HubCopier();
    HubCopier(const HubCopier&) = delete;
    HubCopier& operator=(const HubCopier&) = delete;

    // A deep copy of `block` into each queue; returns once every copy is
    // pushed (or dropped), with the outcome for queues[i] in outcomes[i].
    // The block stays the caller's and is only read.
    void deliver(const CpxBlock* block, const std::vector<CpxSampleQueue*>& queues, std::vector<Outcome>& outcomes);

private:
    void startHelpers();
    void helperLoop();
    // Copies for the queues no thread has taken yet, until none is left.
    void work();

    const unsigned m_maxHelpers;
    std::vector<std::thread> m_helpers;
    bool m_started = false;

    std::mutex m_lock;
    std::condition_variable m_wake;  // a new block, or the end
    std::condition_variable m_done;  // the last copy of a block is made
    const CpxBlock* m_block = nullptr;
    const std::vector<CpxSampleQueue*>* m_queues = nullptr;
    // One element per queue, each written by the thread that took its queue.
    std::vector<Outcome>* m_outcomes = nullptr;
    size_t m_next = 0;      // the next queue to take
    size_t m_finished = 0;  // copies made (or dropped) of the block
    uint64_t m_pass = 0;    // blocks delivered
    bool m_end = false;
};
