/*
 * Keeps the process-wide map from names to shared queues behind one mutex. getQueue looks a name
 * up and may create its queue there. delQueue erases the name and marks the queue deleted under
 * the lock, then stops its worker.
 */
#include "sampledata/iqqueues.h"

#include "base/diag.h"

#include <cstdio>

// The registry is heap-allocated and never deleted, so no destructor runs on it at process exit.
IQQueues& IQQueues::instance() {
    // Kept until the process ends (workers may still run at exit).
    static IQQueues* registry = new IQQueues();
    return *registry;
}

std::shared_ptr<IQQueue> IQQueues::getQueue(const char* name, bool create) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_queues.find(name);
    if (it != m_queues.end()) return it->second;
    if (!create) return nullptr;
    auto q = std::make_shared<IQQueue>(name, kQueueCapacity);
    m_queues.emplace(name, q);
    return q;
}

bool IQQueues::delQueue(const char* name) {
    if (!name || !*name) return false;
    std::shared_ptr<IQQueue> q;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_queues.find(name);
        if (it == m_queues.end()) return false;
        q = it->second;
        m_queues.erase(it);
        q->markDeleted();
    }
    // The stop waits for the worker, so it runs after the registry lock is released and lookups of
    // other names go on meanwhile.
    q->stop();
    diag_out("%s Queue %s deleted.\n", "bool IQQueues::delQueue(char*)", name);
    return true;
}
