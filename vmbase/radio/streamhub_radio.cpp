// The radio side of stream hubs: the hub of a device, its stream thread, and
// the registry's one-hub-per-device lookup.
#include <string>

#include "base/clock.h"
#include "radio/radiodevice.h"
#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"

namespace {
constexpr uint32_t kRadioInputCapacity = 10;
constexpr uint32_t kHubControlCapacity = 10;
constexpr int64_t kWaitSliceMs = 200;
}  // namespace

StreamHub::StreamHub(std::shared_ptr<RadioDevice> radio) {
    const char* key = radio->getKey();
    m_name = key;
    m_params.radio = std::move(radio);
    m_params.fullScale = m_params.radio->getFullScale();
    m_params.input = new CpxSampleQueue(std::string("RX:") + (key ? key : ""), kRadioInputCapacity);
    m_params.control = new StreamControlQueue("", kHubControlCapacity);
    linkParams();
    try {
        m_radioThread = new std::thread(hub_radio_stream_thread, &m_params);
        while (!m_params.radioStarted) sleepMs(1);
        startThreads();
    } catch (...) {
        // The hub goes with the error: none of its threads may outlive it.
        if (m_radioThread) endRadioThread();
        drain_stream_control(m_params.control);
        delete m_params.control;
        CpxSampleQueue* input = m_params.input;
        while (CpxBlock* b = input->tryPop()) free_cpx_block(b);
        delete input;
        throw;
    }
}

void StreamHub::endRadioThread() {
    // The device's loop waits for its first control message: a stop ends
    // it, and the thread then sees the stop flag.
    m_params.stop = true;
    while (m_radioThread->joinable()) {
        if (StreamControlMessage* m = new_stream_control_message(STREAM_STOP)) {
            if (!m_params.control->pushFor(m, kWaitSliceMs)) free_stream_control_message(m);
            m_radioThread->join();
        } else {
            sleepMs(1);
        }
    }
    delete m_radioThread;
    m_radioThread = nullptr;
}

void hub_radio_stream_thread(StreamHubParams* p) {
    CpxSampleQueue* input = p->input;
    p->radioStarted = true;
    while (!p->stop) {
        // The device's loop waits for its first control message, so the
        // device stays idle until a start reaches it.
        // One end per stream: a stop that finds the device idle (its stream
        // ended by itself) ended none.
        bool started = true;
        p->radio->streamTo(input, p->control, &started);
        if (!started) continue;
        CpxBlock* eos = new_cpx_block(0, 1);
        if (!eos) continue;
        while (!input->pushFor(eos, kWaitSliceMs)) {
            if (p->stop) {
                free_cpx_block(eos);
                return;
            }
        }
    }
}

StreamHub* StreamHubRegistry::getHubForRadio(std::shared_ptr<RadioDevice> radio) {
    if (!radio) return nullptr;
    const char* key = radio->getKey();
    if (!key) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_hubs.find(key);
    if (it != m_hubs.end()) return it->second;
    StreamHub* hub = new StreamHub(radio);
    m_hubs.emplace(hub->getName(), hub);
    return hub;
}
