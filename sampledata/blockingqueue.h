#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

// Bounded first-in first-out queue of pointers. A push waits while the queue
// is full, a pop while it is empty; both wake every waiter. The queue never
// owns what it holds beyond handing it over: destroying it frees nothing.
template <typename T>
class BlockingQueue {
public:
    BlockingQueue(const std::string& name, uint32_t capacity) : m_name(name), m_capacity(capacity) {}
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    void push(T* item) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            wait(lock, [&] { return m_items.size() < m_capacity; });
            m_items.push_back(item);
        }
        m_cond.notify_all();
    }

    T* pop() {
        T* item;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            wait(lock, [&] { return !m_items.empty(); });
            item = m_items.front();
            m_items.pop_front();
        }
        m_cond.notify_all();
        return item;
    }

    // Pushes only when there is room; never waits.
    bool tryPush(T* item) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_items.size() >= m_capacity) return false;
            m_items.push_back(item);
        }
        m_cond.notify_all();
        return true;
    }

    // Pushes, waiting at most `ms` for room.
    bool pushFor(T* item, int64_t ms) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!waitFor(lock, ms, [&] { return m_items.size() < m_capacity; })) return false;
            m_items.push_back(item);
        }
        m_cond.notify_all();
        return true;
    }

    // Pops the front element when there is one; never waits.
    T* tryPop() {
        T* item;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_items.empty()) return nullptr;
            item = m_items.front();
            m_items.pop_front();
        }
        m_cond.notify_all();
        return item;
    }

    // Pops, waiting at most `ms` for an element; null when none came.
    T* popFor(int64_t ms) {
        T* item;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!waitFor(lock, ms, [&] { return !m_items.empty(); })) return nullptr;
            item = m_items.front();
            m_items.pop_front();
        }
        m_cond.notify_all();
        return item;
    }

    bool isFull() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size() >= m_capacity;
    }
    bool isEmpty() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.empty();
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }
    // The name is read and changed under the queue's lock: a queue may be
    // renamed while other threads report it.
    std::string getName() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_name;
    }
    void setName(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = name;
    }
    uint32_t getCapacity() const { return m_capacity; }
    // How many pushes and pops wait at this moment (for room or an element).
    size_t waiting() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    // A waiter is counted from before it waits until it has the lock back.
    template <typename Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
        m_waiting++;
        m_cond.wait(lock, ready);
        m_waiting--;
    }
    template <typename Ready>
    bool waitFor(std::unique_lock<std::mutex>& lock, int64_t ms, Ready ready) {
        m_waiting++;
        const bool got = m_cond.wait_for(lock, std::chrono::milliseconds(ms), ready);
        m_waiting--;
        return got;
    }

    std::condition_variable m_cond;
    std::mutex m_mutex;
    std::deque<T*> m_items;
    std::string m_name;
    uint32_t m_capacity;
    size_t m_waiting = 0;
};
