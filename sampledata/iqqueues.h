// The process-wide registry of named sample queues.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sampledata/iqqueue.h"

class IQQueues {
public:
    static IQQueues& instance();

    // The queue of that name; with create a missing one is made (capacity 10).
    std::shared_ptr<IQQueue> getQueue(const char* name, bool create);
    // Unregisters the name and stops the queue's worker; the queue itself
    // lives on until its last user lets go of it.
    bool delQueue(const char* name);

    static constexpr uint32_t kQueueCapacity = 10;

private:
    IQQueues() = default;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<IQQueue>> m_queues;
};
