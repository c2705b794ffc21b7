// A spectrum watch's samples from a radio device: a direct capture at the
// watch's centre when the device is free, else (and always when asked) the
// device's running stream through a port of its stream hub.
#pragma once
#include <memory>
#include <string>

#include "base/stoppredicate.h"
#include "dsp/spectrumsource.h"

class HubCapture;
class RadioDevice;

class RadioSpectrumSource : public SpectrumSource {
public:
    // queueName names the hub port's data queue (empty: the hub's name).
    // stop: the owner's stop (a task being killed), asked during every wait.
    RadioSpectrumSource(std::shared_ptr<RadioDevice> device, const std::string& queueName, StopPredicate stop);
    ~RadioSpectrumSource() override;

    bool isValid() override;
    int64_t sampleRate() override;
    CpxBlock* take(uint64_t centreHz, uint32_t n, bool fromStream) override;

    std::shared_ptr<RadioDevice> device() const { return m_device; }

private:
    std::shared_ptr<RadioDevice> m_device;
    std::unique_ptr<HubCapture> m_hub;
    StopPredicate m_stop;
};
