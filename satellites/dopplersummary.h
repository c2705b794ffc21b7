// Doppler figures estimated from a moving object's position history.
#pragma once
#include <cstdint>

struct DopplerSummary {
    int64_t latestTime = 0;   // DateTimeTicks of the newest point used
    double dopplerMin = 0.0;  // Hz, for a 1 GHz carrier
    double dopplerAvg = 0.0;
    double dopplerMax = 0.0;
};
