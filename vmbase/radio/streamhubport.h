// A consumer's port on a stream hub: the data queue the hub fills and the
// control queue through which the consumer starts, stops and retunes.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/countingsemaphore.h"
#include "base/repeatlimiter.h"
#include "base/stoppredicate.h"
#include "radio/streamcontrol.h"
#include "sampledata/cpxblock.h"
#include "sampledata/iqqueue.h"

class StreamHub;

class StreamHubPort {
public:
    // A control post into a full queue asks its stop test between slices of this.
    static constexpr int64_t kPostSliceMs = 50;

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

    // Control posts: each waits while the port's control queue holds 2
    // messages, in slices between which it asks the stop test (an empty one
    // never gives up); once that answers true the message is dropped. The
    // active flag is set or cleared all the same.
    void start(uint64_t frequency, uint32_t sampleRate, const StopPredicate& stopTest = nullptr);
    void stop(const StopPredicate& stopTest = nullptr);
    void setFrequency(uint64_t frequency, const StopPredicate& stopTest = nullptr);
    void setGain(int stage, double gain, const StopPredicate& stopTest = nullptr);
    // Posts a message built by the caller (the port takes it over); 0x10 sets
    // the port active, otherwise 0x08 clears it. Null is ignored.
    void postControl(StreamControlMessage* msg, const StopPredicate& stopTest = nullptr);

    // The named queue whose sample queue is the port's data queue: the port
    // keeps it while it is in the hub. Called before the port is reachable.
    void holdOutput(std::shared_ptr<IQQueue> output) { m_output = std::move(output); }
    // The port's named queue was deleted: the port leaves the hub.
    bool outputDeleted() const { return m_output && m_output->isDeleted(); }
    bool holdsOutput() const { return m_output != nullptr; }

    CpxSampleQueue* getDataQueue() const { return m_dataQueue; }
    float getFullScale() const { return m_fullScale; }
    int64_t getOwnerTid() const { return m_ownerTid; }
    std::string getName() const { return m_name; }
    StreamHub* getHub() const { return m_hub; }

    // For the hub's dispatch thread: the data queue missed a block because
    // it was full. The first miss after a block it took is told with `line`
    // (made only then), the further ones counted until the next block it
    // takes, so that a queue nobody reads any more is reported once and not
    // for every block.
    template <typename Line>
    void missedFull(Line line) {
        if (!m_fullRepeats.again()) m_fullRepeats.tell(line());
    }
    // The data queue took a block.
    void tookBlock() { m_fullRepeats.end(); }

    // For the hub's dispatch thread: ends of a stream that the data queue had
    // no room for. They are owed to the consumer, who gets each of them as
    // soon as the queue has room, and no block of a later stream before.
    bool owesEnd() const { return m_endsOwed != 0; }
    void oweEnd() { m_endsOwed++; }
    // Hands over what is owed while the queue has room; true when nothing
    // is owed any more. Never waits.
    bool payEnds();

    // For the hub's control thread.
    bool hasControl() { return !m_controlQueue->isEmpty(); }
    StreamControlMessage* popControl() { return m_controlQueue->tryPop(); }
    // How many posts wait for room in the control queue at this moment.
    size_t waitingPosts() { return m_controlQueue->waiting(); }

private:
    void post(bool setActive, bool clearActive, StreamControlMessage* msg, const StopPredicate& stopTest);

    std::mutex m_portLock;
    int64_t m_ownerTid = -1;
    std::string m_name;
    StreamHub* m_hub;
    CpxSampleQueue* m_dataQueue;
    StreamControlQueue* m_controlQueue;
    CountingSemaphore* m_semaphore;
    float m_fullScale;
    bool m_ownQueue;
    std::shared_ptr<IQQueue> m_output;
    RepeatLimiter m_fullRepeats;  // the dispatch thread's alone
    uint32_t m_endsOwed = 0;      // likewise
    // Written under portLock; read without it by the control thread, so that
    // a port whose post waits for room never blocks the thread that makes room.
    std::atomic<bool> m_active{false};
};
