#include "radio/radiospectrumsource.h"

#include "radio/hubcapture.h"
#include "radio/radiodevice.h"

RadioSpectrumSource::RadioSpectrumSource(std::shared_ptr<RadioDevice> device, const std::string& queueName,
                                         StopPredicate stop)
    : m_device(std::move(device)), m_stop(std::move(stop)) {
    // The hub port is made now, so that the device's hub exists from the start.
    if (m_device) m_hub.reset(new HubCapture(m_device, queueName));
}

RadioSpectrumSource::~RadioSpectrumSource() = default;

bool RadioSpectrumSource::isValid() { return m_device && m_device->isValid(); }

int64_t RadioSpectrumSource::sampleRate() {
    return m_device ? static_cast<int64_t>(m_device->getRxSampleRate()) : 0;
}

CpxBlock* RadioSpectrumSource::take(uint64_t centreHz, uint32_t n, bool fromStream) {
    if (!m_device || !m_hub) return nullptr;
    if (fromStream) return m_hub->capture(n, centreHz, m_stop);
    // Decided under the device lock: a direct capture runs under it; when a
    // stream holds the device, the samples come from the stream.
    DeviceWait wait;
    wait.stopRequested = m_stop;
    wait.yieldToStream = true;
    DeviceLock lock;
    switch (m_device->acquireDevice(lock, "SpectrumCapture", wait)) {
        case DeviceAccess::Granted:
            m_device->setRxCenterFreq(static_cast<int64_t>(centreHz));
            return m_device->capture(n, m_stop);
        case DeviceAccess::Streaming:
            lock = DeviceLock();
            return m_hub->capture(n, centreHz, m_stop);
        default:
            return nullptr;
    }
}
