// The process-wide directory of DDC bank channels by UUID, so that a task
// other than the bank's own can open a channel.
//
// Lock order: the registry's mutex, then a channel's bank access, then the
// bank's lock.
#pragma once
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class SliceOuputQueue;

class DDCBankChannelRegistry {
public:
    static DDCBankChannelRegistry& instance();

    // Enters the channel unless its UUID is present already.
    void insert(const std::shared_ptr<SliceOuputQueue>& channel);
    std::shared_ptr<SliceOuputQueue> find(const std::string& uuid);
    // Removes the channel from its bank and forgets it; it goes when the
    // last holder lets go.
    void remove(const std::string& uuid);
    size_t size();

private:
    DDCBankChannelRegistry() = default;
    struct TextLess {
        bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
    };
    std::mutex m_lock;
    // The keys are the channels' own UUID texts.
    std::map<const char*, std::shared_ptr<SliceOuputQueue>, TextLess> m_channels;
};
