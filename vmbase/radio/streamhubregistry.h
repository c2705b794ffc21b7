// The process-wide directory of stream hubs: one hub per radio device, and
// queue hubs found by name from any task.
#pragma once
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class RadioDevice;
class StreamHub;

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

private:
    StreamHubRegistry() = default;

    struct TextLess {
        bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
    };

    std::mutex m_lock;
    // The keys are the hubs' own name texts, which live as long as the hubs.
    std::map<const char*, StreamHub*, TextLess> m_hubs;
    StreamHubListener* m_listener = nullptr;
};
