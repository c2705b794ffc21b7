// Fan-out of one stream of sample blocks to many consumer ports.
//
// A radio hub runs the device's stream loop on a thread of its own; a queue
// hub pops an existing CpxSampleQueue. The dispatch thread hands every input
// block to the ports (the block itself to the first port, deep copies to the
// others); the control thread forwards the ports' control messages towards
// the device and holds a stop back while another port is still active.
//
// Lock order: registry lock, then forwardLock, then hubLock, then portLock,
// then a queue's own lock. Nothing waits on a queue while holding hubLock. Hubs live until the process ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/countingsemaphore.h"
#include "base/jstasksetobserver.h"
#include "radio/streamcontrol.h"
#include "sampledata/cpxblock.h"

class RadioDevice;
class StreamHub;
class StreamHubPort;

// The record shared by the threads of one hub; part of the hub.
struct StreamHubParams {
    std::atomic<bool> stop{false};
    std::atomic<bool> radioStarted{false};
    std::atomic<bool> dispatchStarted{false};
    std::atomic<bool> controlStarted{false};
    std::shared_ptr<RadioDevice> radio;
    CpxSampleQueue* input = nullptr;
    StreamControlQueue* control = nullptr;
    std::vector<StreamHubPort*>* ports = nullptr;
    std::mutex* lock = nullptr;
    // Held while messages are passed towards the device, before hubLock.
    std::mutex* forwardLock = nullptr;
    CountingSemaphore* semaphore = nullptr;
    float fullScale = 1.0f;
};

class StreamHubPort {
public:
    // externalQueue null: the port makes its own data queue of capacity 10.
    StreamHubPort(CountingSemaphore* semaphore, StreamHub* hub, CpxSampleQueue* externalQueue, float fullScale);
    virtual ~StreamHubPort();
    StreamHubPort(const StreamHubPort&) = delete;
    StreamHubPort& operator=(const StreamHubPort&) = delete;

    virtual bool isActive();
    virtual void setActive(int value);

    // Names the port's queues after the task ("Samples:", "Control:"), an
    // external data queue included.
    // Called by StreamHub::addPort before the port is reachable by the hub.
    void setOwnerTask(int64_t tid);

    // Control posts: each waits while the port's control queue holds 2 messages.
    void start(uint64_t frequency, uint32_t sampleRate);
    void stop();
    void setFrequency(uint64_t frequency);
    void setGain(int stage, double gain);
    // Posts a message built by the caller (the port takes it over); 0x10 sets
    // the port active, otherwise 0x08 clears it. Null is ignored.
    void postControl(StreamControlMessage* msg);

    CpxSampleQueue* getDataQueue() const { return m_dataQueue; }
    float getFullScale() const { return m_fullScale; }
    int64_t getOwnerTid() const { return m_ownerTid; }
    std::string getName() const { return m_name; }
    StreamHub* getHub() const { return m_hub; }

    // For the hub's control thread.
    bool hasControl() { return !m_controlQueue->isEmpty(); }
    StreamControlMessage* popControl() { return m_controlQueue->tryPop(); }

private:
    void post(bool setActive, bool clearActive, StreamControlMessage* msg);

    std::mutex m_portLock;
    int64_t m_ownerTid = -1;
    std::string m_name;
    StreamHub* m_hub;
    CpxSampleQueue* m_dataQueue;
    StreamControlQueue* m_controlQueue;
    CountingSemaphore* m_semaphore;
    float m_fullScale;
    bool m_ownQueue;
    // Written under portLock; read without it by the control thread, so that
    // a port whose post waits for room never blocks the thread that makes room.
    std::atomic<bool> m_active{false};
};

class StreamHub : public JSTaskSetObserver {
public:
    // A radio hub (only the registry makes them).
    explicit StreamHub(std::shared_ptr<RadioDevice> radio);
    // A queue hub over an existing queue, which the hub pops from then on.
    // A null control queue gives the hub one of its own.
    StreamHub(CpxSampleQueue* input, StreamControlQueue* control);
    StreamHub(const StreamHub&) = delete;
    StreamHub& operator=(const StreamHub&) = delete;

    void taskStarted(int64_t tid, int64_t parentTid) override;
    void taskEnded(int64_t tid) override;
    virtual const char* getName();

    StreamHubPort* addPort(int64_t ownerTid);
    StreamHubPort* addPort(CpxSampleQueue* external, int64_t ownerTid);
    // Removes the port (the caller deletes it); true when it was found.
    bool removePort(const std::string& name);
    StreamHubPort* findPort(const std::string& name);
    int getPortCount();
    std::shared_ptr<RadioDevice> getRadio() const { return m_params.radio; }
    // Straight into the hub's control queue (the stop rule does not apply).
    void postControl(StreamControlMessage* msg);

    bool isQueueHub() const { return !m_params.radio; }
    CpxSampleQueue* getInput() const { return m_params.input; }
    StreamControlQueue* getControl() const { return m_params.control; }

private:
    ~StreamHub() override = default;  // hubs are never destroyed
    void startThreads();
    // Under hubLock: the control messages left in a removed port that pass.
    void takePending(StreamHubPort* gone, std::vector<StreamControlMessage*>& pass);

    std::atomic<const char*> m_name{nullptr};  // radio hub: the device's key text
    std::string m_ownName;         // queue hub: its UUID, made on first use
    std::thread* m_dispatchThread = nullptr;
    std::thread* m_controlThread = nullptr;
    std::thread* m_radioThread = nullptr;
    std::mutex m_hubLock;
    std::mutex m_forwardLock;
    std::vector<StreamHubPort*> m_ports;
    CountingSemaphore m_semaphore{0};
    StreamHubParams m_params;
};

void hub_radio_stream_thread(StreamHubParams* p);
void hub_dispatch_data_thread(StreamHubParams* p);
void hub_control_thread(StreamHubParams* p);

