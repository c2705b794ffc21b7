#include "radio/streamhubport.h"

#include "base/taskdirectory.h"
#include "base/uuid.h"

namespace {

constexpr uint32_t kPortDataCapacity = 10;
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
    if (m_ownQueue) {
        while (CpxBlock* b = m_dataQueue->tryPop()) free_cpx_block(b);
        delete m_dataQueue;
    }
    drain_stream_control(m_controlQueue);
    delete m_controlQueue;
}

bool StreamHubPort::isActive() { return m_active.load(); }

void StreamHubPort::setActive(int value) {
    std::lock_guard<std::mutex> lock(m_portLock);
    m_active = value != 0;
}

void StreamHubPort::setOwnerTask(int64_t tid) {
    m_ownerTid = tid;
    if (tid <= 0) return;
    TaskDirectory* tasks = TaskDirectory::get();
    std::string owner;
    if (!tasks || !tasks->taskName(tid, owner)) return;
    // An external data queue (a named queue's) is renamed as well: its full
    // message then names the task that wired it to the hub.
    m_dataQueue->setName("Samples:" + owner);
    m_controlQueue->setName("Control:" + owner);
}

void StreamHubPort::post(bool setActive, bool clearActive, StreamControlMessage* msg) {
    std::lock_guard<std::mutex> lock(m_portLock);
    if (setActive) m_active = true;
    if (clearActive) m_active = false;
    if (!msg) return;
    m_controlQueue->push(msg);
    m_semaphore->post();
}

void StreamHubPort::start(uint64_t frequency, uint32_t sampleRate) {
    StreamControlMessage* m = new_stream_control_message(STREAM_START);
    if (m) {
        m->frequency = frequency;
        m->sampleRate = sampleRate;
    }
    post(true, false, m);
}

void StreamHubPort::stop() { post(false, true, new_stream_control_message(STREAM_STOP)); }

void StreamHubPort::setFrequency(uint64_t frequency) {
    StreamControlMessage* m = new_stream_control_message(STREAM_SET_FREQUENCY);
    if (m) m->frequency = frequency;
    post(false, false, m);
}

void StreamHubPort::setGain(int stage, double gain) {
    StreamControlMessage* m = new_stream_control_message(STREAM_SET_GAIN);
    if (m) {
        m->gainStage = stage;
        m->gain = gain;
    }
    post(false, false, m);
}

void StreamHubPort::postControl(StreamControlMessage* msg) {
    if (!msg) return;
    bool starts = (msg->flags & STREAM_START) != 0;
    bool stops = !starts && (msg->flags & STREAM_STOP) != 0;
    post(starts, stops, msg);
}
