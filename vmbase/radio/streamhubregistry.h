// The process-wide directory of stream hubs: one hub per radio device, and
// queue hubs found by name from any task.
//
// The registry also wires hubs to each other: addOutput adds an output to a
// hub under the registry lock, after a walk over the hubs that read that
// output has shown that it does not feed the hub's own input. Two tasks that
// each add one half of a loop at once therefore see each other's half. The
// walk takes each hub's hubLock in turn, after the registry lock, like every
// other path.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "radio/streamhub.h"

class RadioDevice;

class StreamHubListener {
public:
    virtual ~StreamHubListener() = default;
    virtual void hubAdded(StreamHub* hub) = 0;
    virtual void hubRemoved(StreamHub* hub) = 0;
};

class StreamHubRegistry {
public:
    static StreamHubRegistry& instance();

    // The device's hub, made (with its threads started) on first request.
    StreamHub* getHubForRadio(std::shared_ptr<RadioDevice> radio);
    // Enters the hub under its name unless that name is taken.
    void registerHub(StreamHub* hub);
    StreamHub* findHub(const char* name);
    StreamHub* findHub(const std::string& name);
    // Erases the hub's entry (the hub is not deleted).
    void removeHub(StreamHub* hub);
    bool setObserver(StreamHubListener* listener);
    // StreamHub::addOutput, unless the named queue feeds the hub's input
    // through the outputs of the registered hubs that read it (FeedsInput).
    StreamHub::OutputResult addOutput(StreamHub* hub, std::shared_ptr<IQQueue> output, int64_t ownerTid,
                                      std::string& name);

private:
    StreamHubRegistry() = default;
    // Under m_lock: whether a block pushed into `queue` reaches `target`,
    // through the ports of the registered hubs that read it and then those
    // of the hubs that read theirs. Hubs that have ended feed nobody.
    bool feeds(CpxSampleQueue* queue, CpxSampleQueue* target);

    struct TextLess {
        bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
    };

    std::mutex m_lock;
    // The keys are the hubs' own name texts, which live as long as the hubs.
    std::map<const char*, StreamHub*, TextLess> m_hubs;
    StreamHubListener* m_listener = nullptr;
};
