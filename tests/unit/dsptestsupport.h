// Signals shared by the signal-processing unit tests.
#pragma once
#include <cmath>
#include <cstddef>
#include <vector>

#include "sampledata/typecpx.h"

// n samples of a unit complex tone at the given frequency in cycles per sample.
inline std::vector<TYPECPX> tone(size_t n, double cyclesPerSample) {
    std::vector<TYPECPX> v(n);
    for (size_t i = 0; i < n; i++) {
        const double a = 2 * M_PI * cyclesPerSample * static_cast<double>(i);
        v[i] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    return v;
}
