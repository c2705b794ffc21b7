/*
 * Retries pushFor in kQueueWorkerPollMs slices. The stop flag is looked at only after a slice
 * times out.
 */
#include "sampledata/queuefeeder.h"

bool push_unless_stopped(CpxSampleQueue* queue, CpxBlock* block, const std::atomic<bool>& stop) {
    while (!queue->pushFor(block, kQueueWorkerPollMs)) {
        if (stop) {
            free_cpx_block(block);
            return false;
        }
    }
    return true;
}
