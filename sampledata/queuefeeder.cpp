#include "sampledata/queuefeeder.h"

#include "sampledata/iqqueue.h"

bool push_unless_stopped(CpxSampleQueue* queue, CpxBlock* block, const std::atomic<bool>& stop) {
    while (!queue->pushFor(block, IQQueue::kPollMs)) {
        if (stop) {
            free_cpx_block(block);
            return false;
        }
    }
    return true;
}
