#include "radio/streamhubregistry.h"

#include <algorithm>
#include <vector>

#include "radio/streamhub.h"

StreamHubRegistry& StreamHubRegistry::instance() {
    // Kept until the process ends, like the hubs: a hub whose threads have
    // ended is reached through its entry alone.
    static StreamHubRegistry* registry = new StreamHubRegistry();
    return *registry;
}

void StreamHubRegistry::registerHub(StreamHub* hub) {
    if (!hub) return;
    const char* name = hub->getName();
    bool added = false;
    StreamHubListener* listener;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        added = m_hubs.emplace(name, hub).second;
        listener = m_listener;
    }
    if (added && listener) listener->hubAdded(hub);
}

StreamHub* StreamHubRegistry::findHub(const char* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_hubs.find(name);
    return it == m_hubs.end() ? nullptr : it->second;
}

StreamHub* StreamHubRegistry::findHub(const std::string& name) { return findHub(name.c_str()); }

void StreamHubRegistry::removeHub(StreamHub* hub) {
    if (!hub) return;
    const char* name = hub->getName();
    StreamHubListener* listener;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_hubs.find(name) == m_hubs.end()) return;
        listener = m_listener;
    }
    if (listener) listener->hubRemoved(hub);
    std::lock_guard<std::mutex> lock(m_lock);
    m_hubs.erase(name);
}

bool StreamHubRegistry::setObserver(StreamHubListener* listener) {
    if (!listener) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_listener) m_listener = listener;
    return true;
}

StreamHub::OutputResult StreamHubRegistry::addOutput(StreamHub* hub, std::shared_ptr<IQQueue> output,
                                                     int64_t ownerTid, std::string& name) {
    // No other output is added anywhere between the walk and the addition:
    // of two tasks closing a loop at once, the second sees the first one's
    // output. A hub that has ended answers so, whatever its input fed.
    std::lock_guard<std::mutex> lock(m_lock);
    CpxSampleQueue* input = hub->getInput();
    CpxSampleQueue* queue = output->getSampleQueue();
    if (queue != input && !hub->hasEnded() && feeds(queue, input)) return StreamHub::OutputResult::FeedsInput;
    return hub->addOutput(std::move(output), ownerTid, name);
}

bool StreamHubRegistry::feeds(CpxSampleQueue* queue, CpxSampleQueue* target) {
    if (!queue || !target) return false;
    // Every queue reached so far; those before `next` have been looked at.
    std::vector<CpxSampleQueue*> reached{queue};
    for (size_t next = 0; next < reached.size(); next++) {
        if (reached[next] == target) return true;
        std::vector<CpxSampleQueue*> outputs;
        for (const auto& entry : m_hubs) entry.second->addOutputsOf(reached[next], outputs);
        for (CpxSampleQueue* q : outputs)
            if (std::find(reached.begin(), reached.end(), q) == reached.end()) reached.push_back(q);
    }
    return false;
}
