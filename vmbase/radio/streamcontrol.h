// The control record of a stream: posted by stream consumers and by a
// streaming device's setters, acted on by the device's stream loop. Plain
// record from calloc; whoever takes it out of the last queue frees it.
#pragma once
#include <cstdint>

#include "sampledata/cpxblock.h"

enum StreamControlFlags : int16_t {
    STREAM_SET_FREQUENCY = 0x01,
    STREAM_SET_GAIN = 0x02,
    STREAM_STOP = 0x08,
    STREAM_START = 0x10,
};

struct StreamControlMessage {
    int16_t flags;
    uint64_t frequency;    // Hz; 0 keeps the current one
    uint64_t blockLength;  // samples per block; 0: the stream loop's default
    int32_t gainStage;
    double gain;           // dB
    uint64_t sampleRate;   // Hz; 0 keeps the current one
    int64_t postTime;      // ms since the epoch
};

// A zeroed message with the flags and the posting time set; null when out of memory.
StreamControlMessage* new_stream_control_message(int16_t flags);
void free_stream_control_message(StreamControlMessage* msg);
