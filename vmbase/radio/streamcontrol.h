// The control record of a stream, passed by pointer through StreamControlQueues.
#pragma once
#include <cstdint>

#include "sampledata/cpxblock.h"

// Flag bits of StreamControlMessage::flags.
enum StreamControlFlags : int16_t {
    STREAM_SET_FREQUENCY = 0x01,
    STREAM_SET_GAIN = 0x02,
    STREAM_STOP = 0x08,
    STREAM_START = 0x10,
};

// Allocated with malloc by its sender; whoever takes it out of the last queue
// frees it (free_stream_control), whether it acts on it or drops it. A consumer
// reads only the fields that the flags name.
struct StreamControlMessage {
    int16_t flags;
    uint64_t frequency;    // Hz; 0 keeps the current one
    uint64_t blockLength;  // samples per block; 0 lets the stream loop choose
    int32_t gainStage;
    double gain;           // dB
    uint64_t sampleRate;   // Hz; 0 keeps the current one
    int64_t postTime;      // ms since the epoch
};

// A zeroed message with the flags and the posting time set; null when the
// allocation fails.
StreamControlMessage* new_stream_control_message(int16_t flags);
void free_stream_control_message(StreamControlMessage* msg);

// Pops and frees every message left in the queue (never waits).
void drain_stream_control(StreamControlQueue* queue);
