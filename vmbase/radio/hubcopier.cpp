/*
 * Runs one block's copies as a shared work list: deliver publishes block, queues and outcomes
 * under m_lock and bumps m_pass, the helpers woken by m_wake and the calling thread each pull the
 * next index in work, and the last finisher signals m_done so that deliver can clear the pointers
 * before it returns.
 */
#include "radio/hubcopier.h"

#include <system_error>

HubCopier::HubCopier(unsigned helpers) : m_maxHelpers(helpers) {}

HubCopier::~HubCopier() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_end = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_helpers) t.join();
}

void HubCopier::startHelpers() {
    m_started = true;
    for (unsigned i = 0; i < m_maxHelpers; i++) {
        try {
            m_helpers.emplace_back(&HubCopier::helperLoop, this);
        } catch (const std::system_error&) {
            break;  // fewer helpers: the dispatch thread copies the rest
        }
    }
}

void HubCopier::deliver(const CpxBlock* block, const std::vector<CpxSampleQueue*>& queues,
                        std::vector<Outcome>& outcomes) {
    // kNoCopy is the default because work writes nothing for a queue whose copy_cpx_block fails.
    outcomes.assign(queues.size(), kNoCopy);
    if (queues.empty()) return;
    // m_started is set even when no helper could start, so thread creation is tried once only.
    if (queues.size() >= 2 && !m_started) startHelpers();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_block = block;
        m_queues = &queues;
        m_outcomes = &outcomes;
        m_next = 0;
        m_finished = 0;
        m_pass++;
    }
    if (queues.size() >= 2) m_wake.notify_all();
    work();
    std::unique_lock<std::mutex> lock(m_lock);
    // Copies never wait on a queue: every helper that took one ends it.
    m_done.wait(lock, [&] { return m_finished == m_queues->size(); });
    // Cleared so that a helper waking late finds m_queues null and leaves work at once.
    m_block = nullptr;
    m_queues = nullptr;
    m_outcomes = nullptr;
}

void HubCopier::work() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_queues && m_next < m_queues->size()) {
        // The index is claimed under the lock but the copy and push run unlocked; with three
        // queues and two helpers each thread may take one, or the caller all three.
        const size_t i = m_next++;
        CpxSampleQueue* q = (*m_queues)[i];
        Outcome& outcome = (*m_outcomes)[i];
        const CpxBlock* block = m_block;
        lock.unlock();
        if (q->isFull()) {
            outcome = kQueueFull;
        } else if (CpxBlock* copy = copy_cpx_block(block)) {
            if (q->tryPush(copy)) {
                outcome = kPushed;
            } else {
                free_cpx_block(copy);
                outcome = kQueueFull;
            }
        }
        lock.lock();
        if (++m_finished == m_queues->size()) m_done.notify_all();
    }
}

void HubCopier::helperLoop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Asleep until a block comes or the copier ends.
        m_wake.wait(lock, [&] { return m_end || m_pass != seen; });
        if (m_end) return;
        seen = m_pass;
        lock.unlock();
        work();
        lock.lock();
    }
}
