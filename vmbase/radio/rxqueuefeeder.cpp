#include "radio/rxqueuefeeder.h"

#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"

bool RxQueueFeeder::start(IQQueue& queue, std::shared_ptr<RadioDevice> device, StreamControlQueue* control,
                          int64_t ownerTid) {
    if (!control || !device) return false;
    // Saves making a port for a queue that is busy anyway; the queue decides
    // under its own mutex when the worker starts.
    if (queue.isBusy()) return false;
    StreamHub* hub = StreamHubRegistry::instance().getHubForRadio(device);
    if (!hub) return false;
    StreamHubPort* port = hub->addPort(ownerTid);
    if (!port) return false;
    std::unique_ptr<QueueFeeder> feeder(new RxQueueFeeder(hub, port, control));
    // A refused feeder is destroyed here, outside the queue's mutex: removing
    // the port takes the hub's locks.
    return queue.readFromRx(feeder);
}

RxQueueFeeder::RxQueueFeeder(StreamHub* hub, StreamHubPort* port, StreamControlQueue* control)
    : m_hub(hub), m_port(port), m_control(control) {}

RxQueueFeeder::~RxQueueFeeder() {
    if (m_hub->removePort(m_port->getName())) delete m_port;
}

void RxQueueFeeder::run(CpxSampleQueue* queue, const std::atomic<bool>& stop) {
    CpxSampleQueue* data = m_port->getDataQueue();
    // The start message that the script's handle put there reaches the device
    // through the port (and makes the port active).
    const StopPredicate stopped = [&stop] { return stop.load(); };
    StreamControlMessage* first = nullptr;
    while (!first && !stop) first = m_control->popFor(IQQueue::kPollMs);
    if (first) m_port->postControl(first, stopped);
    while (!stop) {
        CpxBlock* b = data->popFor(IQQueue::kPollMs);
        if (!b) continue;
        if (b->length == 0) {
            free_cpx_block(b);
            continue;
        }
        push_unless_stopped(queue, b, stop);
    }
    // Only the feeder that ran stops its port: one that never ran must not
    // post a stop, or the device would end a stream it never started. The
    // port is removed and deleted by the destructor, on this same thread, so
    // that a stop never races with its deletion. Its post waits one slice
    // at most for room.
    m_port->stop(stopped);
}
