#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

// A counting semaphore: post adds to the count and wakes the waiters it may
// let through, wait blocks until the count allows and takes from it.
class CountingSemaphore {
public:
    explicit CountingSemaphore(int initial = 0) : m_count(initial) {}

    void post(int n = 1) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_count += n;
        }
        // A post of more than one may let several waiters through.
        if (n > 1)
            m_cond.notify_all();
        else
            m_cond.notify_one();
    }

    void wait(int n = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting++;
        m_cond.wait(lock, [&] { return m_count >= n; });
        m_waiting--;
        m_count -= n;
    }

    // Bounded wait: answers false when the count did not allow within the time.
    bool waitFor(int n, int64_t ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting++;
        const bool got = m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_count >= n; });
        m_waiting--;
        if (!got) return false;
        m_count -= n;
        return true;
    }

    // How many waits are waiting at this moment.
    int waiting() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_count;
    // Counted from before a wait waits until it has the lock back.
    int m_waiting = 0;
};
