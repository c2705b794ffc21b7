// Captures of a device's samples from its running stream: a port of the
// device's stream hub, made at the first capture and kept (inactive between
// captures) until the object goes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "base/stoppredicate.h"
#include "sampledata/cpxblock.h"

class RadioDevice;
class StreamHub;
class StreamHubPort;

class HubCapture {
public:
    // queueName: the name the port's data queue takes once the port is made
    // (empty: the name the hub gives it).
    explicit HubCapture(std::shared_ptr<RadioDevice> device, const std::string& queueName = std::string());
    // Removes the port from the hub and deletes it.
    ~HubCapture();
    HubCapture(const HubCapture&) = delete;
    HubCapture& operator=(const HubCapture&) = delete;

    // The first n samples the hub delivers after the port starts (at
    // `frequency` Hz, or the stream's own with 0), stamped with the first
    // delivered block's time, frequency, rate and GPS fix; a new block owned
    // by the caller. The wait ends at a stop (what has arrived is answered)
    // or once the stream has delivered nothing for 6 s; with nothing arrived
    // the answer is null, and the idle wait (not a stop) is reported on
    // standard error.
    // Null without hub or port, or for n beyond a capture's largest size.
    CpxBlock* capture(uint32_t n, uint64_t frequency, const StopPredicate& stop);

private:
    std::shared_ptr<RadioDevice> m_device;
    StreamHub* m_hub = nullptr;
    StreamHubPort* m_port = nullptr;
    std::string m_queueName;
};
