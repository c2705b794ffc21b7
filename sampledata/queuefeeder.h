// A source that fills a named queue from outside sample data (a receiver's
// stream, for one). The queue runs it on its worker thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "sampledata/cpxblock.h"

// How long a named queue's worker waits at once before it looks at its stop
// flag again.
constexpr int64_t kQueueWorkerPollMs = 10;

class QueueFeeder {
public:
    // Destroyed on the worker thread right after run(), before the queue
    // counts the worker as ended.
    virtual ~QueueFeeder() = default;

    // Moves blocks into `queue` until `stop` is set.
    virtual void run(CpxSampleQueue* queue, const std::atomic<bool>& stop) = 0;
};

// How every worker of a named queue pushes: waiting for room in slices while
// the worker is not stopped; false (the block freed) when the stop came first.
bool push_unless_stopped(CpxSampleQueue* queue, CpxBlock* block, const std::atomic<bool>& stop);
