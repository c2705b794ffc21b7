/*
 * Creates, frees and drains stream control messages. calloc zeroes every field, so only the flags
 * and the posting time need setting.
 */
#include "radio/streamcontrol.h"

#include <cstdlib>

#include "base/clock.h"

StreamControlMessage* new_stream_control_message(int16_t flags) {
    StreamControlMessage* m = static_cast<StreamControlMessage*>(calloc(1, sizeof(StreamControlMessage)));
    if (!m) return nullptr;
    m->flags = flags;
    m->postTime = nowMs();
    return m;
}

void free_stream_control_message(StreamControlMessage* msg) { free(msg); }

void drain_stream_control(StreamControlQueue* queue) {
    // A null queue is accepted. Otherwise tryPop never blocks, so the loop ends as soon as the
    // queue is empty.
    if (!queue) return;
    while (StreamControlMessage* m = queue->tryPop()) free_stream_control_message(m);
}
