/*
 * The port's side of a stream hub: building and freeing its two queues, naming them after the
 * owning task, and posting control messages that set or clear the active flag and wake the hub's
 * control thread through the shared semaphore. Each post holds portLock, so the flag change and
 * the queued message go together. Owed stream ends are paid by the dispatch thread without that
 * lock.
 */
#include "radio/streamhubport.h"

#include "base/taskdirectory.h"
#include "base/uuid.h"

namespace {

// Capacity of a port's own data queue; an external queue keeps whatever capacity it was made with.
constexpr uint32_t kPortDataCapacity = 10;
// Once two messages wait, a post waits in slices.
constexpr uint32_t kPortControlCapacity = 2;

}  // namespace

StreamHubPort::StreamHubPort(CountingSemaphore* semaphore, StreamHub* hub, CpxSampleQueue* externalQueue,
                             float fullScale)
    : m_name(makeUuid()),
      m_hub(hub),
      m_dataQueue(externalQueue ? externalQueue : new CpxSampleQueue("", kPortDataCapacity)),
      m_controlQueue(new StreamControlQueue("", kPortControlCapacity)),
      m_semaphore(semaphore),
      m_fullScale(fullScale),
      m_ownQueue(externalQueue == nullptr) {}

StreamHubPort::~StreamHubPort() {
    // An external data queue belongs to a named queue, so only a queue the port made is drained
    // and deleted here.
    if (m_ownQueue) {
        while (CpxBlock* b = m_dataQueue->tryPop()) free_cpx_block(b);
        delete m_dataQueue;
    }
    drain_stream_control(m_controlQueue);
    delete m_controlQueue;
}

bool StreamHubPort::payEnds() {
    // Ends go out one by one: with two owed and room for one, the first is pushed and counted
    // down, the second stays owed, and false returns.
    while (m_endsOwed != 0) {
        CpxBlock* end = new_cpx_block(0, 1);
        if (!end) return false;  // tried again at the next pass
        if (!m_dataQueue->tryPush(end)) {
            free_cpx_block(end);
            return false;
        }
        m_endsOwed--;
        // A delivered end counts as a taken block, so the next full queue is reported again.
        tookBlock();
    }
    return true;
}

bool StreamHubPort::isActive() { return m_active.load(); }

void StreamHubPort::setActive(int value) {
    std::lock_guard<std::mutex> lock(m_portLock);
    m_active = value != 0;
}

void StreamHubPort::setOwnerTask(int64_t tid) {
    m_ownerTid = tid;
    // A tid of zero or below is stored but names nothing.
    if (tid <= 0) return;
    TaskDirectory* tasks = TaskDirectory::get();
    std::string owner;
    if (!tasks || !tasks->taskName(tid, owner)) return;
    // An external data queue (a named queue's) is renamed as well: its full
    // message then names the task that wired it to the hub.
    m_dataQueue->setName("Samples:" + owner);
    m_controlQueue->setName("Control:" + owner);
}

void StreamHubPort::post(bool setActive, bool clearActive, StreamControlMessage* msg,
                         const StopPredicate& stopTest) {
    std::lock_guard<std::mutex> lock(m_portLock);
    if (setActive) m_active = true;
    if (clearActive) m_active = false;
    if (!msg) return;
    // The control thread takes one message per pass; while it cannot (its
    // own push towards the device waits), a stop ends this wait.
    while (!m_controlQueue->pushFor(msg, kPostSliceMs)) {
        if (stopTest && stopTest()) {
            free_stream_control_message(msg);
            return;
        }
    }
    // One semaphore post for each queued message; a dropped message posts nothing.
    m_semaphore->post();
}

void StreamHubPort::start(uint64_t frequency, uint32_t sampleRate, const StopPredicate& stopTest) {
    StreamControlMessage* m = new_stream_control_message(STREAM_START);
    if (m) {
        m->frequency = frequency;
        m->sampleRate = sampleRate;
    }
    // A failed allocation still sets the port active; post returns at the null message.
    post(true, false, m, stopTest);
}

void StreamHubPort::stop(const StopPredicate& stopTest) {
    post(false, true, new_stream_control_message(STREAM_STOP), stopTest);
}

void StreamHubPort::setFrequency(uint64_t frequency, const StopPredicate& stopTest) {
    StreamControlMessage* m = new_stream_control_message(STREAM_SET_FREQUENCY);
    if (m) m->frequency = frequency;
    post(false, false, m, stopTest);
}

void StreamHubPort::setGain(int stage, double gain, const StopPredicate& stopTest) {
    StreamControlMessage* m = new_stream_control_message(STREAM_SET_GAIN);
    if (m) {
        m->gainStage = stage;
        m->gain = gain;
    }
    post(false, false, m, stopTest);
}

void StreamHubPort::postControl(StreamControlMessage* msg, const StopPredicate& stopTest) {
    if (!msg) return;
    // A message carrying both flags counts only as a start.
    bool starts = (msg->flags & STREAM_START) != 0;
    bool stops = !starts && (msg->flags & STREAM_STOP) != 0;
    post(starts, stops, msg, stopTest);
}
