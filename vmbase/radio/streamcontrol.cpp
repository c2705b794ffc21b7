#include "radio/streamcontrol.h"

#include <cstdlib>

#include "js/helpers.h"

StreamControlMessage* new_stream_control_message(int16_t flags) {
    StreamControlMessage* msg = static_cast<StreamControlMessage*>(calloc(1, sizeof(StreamControlMessage)));
    if (!msg) return nullptr;
    msg->flags = flags;
    msg->postTime = nowMs();
    return msg;
}

void free_stream_control_message(StreamControlMessage* msg) { free(msg); }
