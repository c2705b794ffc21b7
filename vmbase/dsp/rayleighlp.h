// A bin detector over a sliding window of the bin's magnitudes: once the
// window is full it keeps their mean and the Rayleigh scale sqrt(sum / 2W)
// of the window. It reports no detections (process answers 0).
#pragma once
#include <cstdint>
#include <vector>

#include "dsp/lpbin.h"

class RayleighLP : public LPBin {
public:
    explicit RayleighLP(int windowLength);
    int process(const TYPECPX& value) override;

    double mean() const { return m_mean; }
    double scale() const { return m_scale; }
    // Values fed so far (it stops counting at the largest int64).
    int64_t count() const { return m_count; }
    const std::vector<float>& window() const { return m_window; }

private:
    double m_mean = 0.0;
    double m_scale = 0.0;
    int64_t m_count = 0;
    std::vector<float> m_window;
};
