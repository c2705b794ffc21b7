// A display sink for sample blocks: what a graphical display would take its
// blocks from. This program has no display, so nothing makes one; the class
// keeps the shape a display would be built on.
#pragma once
#include <cstdint>

#include "base/stoppredicate.h"
#include "sampledata/cpxblock.h"

class IQWidget {
public:
    static constexpr uint32_t kCapacity = 10;

    IQWidget(int number, void* opaque);
    // Frees every block still queued.
    virtual ~IQWidget();
    IQWidget(const IQWidget&) = delete;
    IQWidget& operator=(const IQWidget&) = delete;

    // Queues a deep copy of the block under a new block id, waiting while
    // the queue is full, until `stop` answers true. False when the copy
    // cannot be made or the wait was stopped.
    virtual bool accept(const CpxBlock* block, const StopPredicate& stop);

    int number() const { return m_number; }
    void* opaque() const { return m_opaque; }
    CpxSampleQueue* queue() { return &m_queue; }

private:
    int m_number;
    void* m_opaque;
    CpxSampleQueue m_queue;
};
