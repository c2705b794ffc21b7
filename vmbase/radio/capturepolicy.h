// What every capture of a receiver keeps to, whichever device or path makes
// it: how many samples one capture may hold, and the position it carries.
#pragma once
#include <cstdint>

#include "sampledata/cpxblock.h"

class CapturePolicy {
public:
    // The largest sample count a single capture may ask for (bounded by memory).
    static uint64_t maxCaptureSamples();
    // Stamps the block with the current GPS fix, when there is one.
    static void stampGps(CpxBlock* block);
};
