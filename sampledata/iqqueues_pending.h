// TEMPORARY stand-in for the named-queue registry until sampledata/iqqueues.h
// is on main: only what the plug-in stack tools use. Delete at merge and switch
// vmbase/plugins/queueaccess.h to the real header.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sampledata/cpxblock.h"

class IQQueue {
public:
    IQQueue(const char* name, uint32_t capacity) : m_queue(name, capacity) {}
    ~IQQueue() {
        while (CpxBlock* b = m_queue.tryPop()) free_cpx_block(b);
    }
    CpxSampleQueue* getSampleQueue() { return &m_queue; }

private:
    CpxSampleQueue m_queue;
};

class IQQueues {
public:
    static IQQueues& instance() {
        static IQQueues registry;
        return registry;
    }
    std::shared_ptr<IQQueue> getQueue(const char* name, bool create) {
        if (!name) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_queues.find(name);
        if (it != m_queues.end()) return it->second;
        if (!create) return nullptr;
        auto q = std::make_shared<IQQueue>(name, 10);
        m_queues[name] = q;
        return q;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<IQQueue>> m_queues;
};
