#pragma once
#include <cstdint>

// One step of a multi-frequency capture.
struct tune_request {
    int16_t valid;        // 1: captured, 0: skipped
    int64_t index;        // position in the caller's list (informative)
    uint64_t frequency;   // Hz; 0 keeps the current one
    uint64_t samples;     // samples wanted
    uint64_t sampleRate;  // Hz; 0 keeps the current one
};
