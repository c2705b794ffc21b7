// The radio feeder of a named queue: a port of the device's stream hub whose
// blocks move into the queue.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "sampledata/iqqueue.h"
#include "sampledata/queuefeeder.h"

class RadioDevice;
class StreamHub;
class StreamHubPort;

class RxQueueFeeder : public QueueFeeder {
public:
    // Starts a feeder of the queue from the device: a new port of the
    // device's hub, owned by the task ownerTid (-1: none). The first message
    // of `control` (a start) is posted to the port by the worker. False
    // without control queue or device, when the queue is busy or has no hub,
    // or when the queue refuses the worker (the port is then removed).
    static bool start(IQQueue& queue, std::shared_ptr<RadioDevice> device, StreamControlQueue* control,
                      int64_t ownerTid);

    // Removes the port from the hub and deletes it.
    ~RxQueueFeeder() override;

    // Moves the port's blocks into the queue until the stop; ends with a stop
    // of the port, so that the device ends the stream once no port is active.
    void run(CpxSampleQueue* queue, const std::atomic<bool>& stop) override;

private:
    RxQueueFeeder(StreamHub* hub, StreamHubPort* port, StreamControlQueue* control);
    RxQueueFeeder(const RxQueueFeeder&) = delete;
    RxQueueFeeder& operator=(const RxQueueFeeder&) = delete;

    StreamHub* m_hub;
    StreamHubPort* m_port;
    StreamControlQueue* m_control;
};
