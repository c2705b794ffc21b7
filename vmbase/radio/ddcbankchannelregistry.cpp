#include "radio/ddcbankchannelregistry.h"

#include "radio/sliceouputqueue.h"

DDCBankChannelRegistry& DDCBankChannelRegistry::instance() {
    // Never destroyed: the channels left at the process's end stay as they are.
    static DDCBankChannelRegistry* registry = new DDCBankChannelRegistry();
    return *registry;
}

void DDCBankChannelRegistry::insert(const std::shared_ptr<SliceOuputQueue>& channel) {
    if (!channel) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_channels.emplace(channel->getUUID().c_str(), channel);
}

std::shared_ptr<SliceOuputQueue> DDCBankChannelRegistry::find(const std::string& uuid) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_channels.find(uuid.c_str());
    return it == m_channels.end() ? nullptr : it->second;
}

void DDCBankChannelRegistry::remove(const std::string& uuid) {
    std::shared_ptr<SliceOuputQueue> gone;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_channels.find(uuid.c_str());
        if (it == m_channels.end()) return;
        gone = it->second;
        gone->detachFromBank();
        m_channels.erase(it);
    }
    // The last holder (often this one) destroys the channel, outside the lock.
}

size_t DDCBankChannelRegistry::size() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_channels.size();
}
