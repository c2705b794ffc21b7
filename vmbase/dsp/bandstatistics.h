// Statistics of one band of a spectrum block over N samples: the mean level
// and how far the magnitudes depart from the Rayleigh distribution that
// complex Gaussian noise of the same mean power would give.
#pragma once
#include <vector>

#include "sampledata/typecpx.h"

class BandStatistics {
public:
    // The critical value of the distribution test: D = c * sqrt(1 / (2N)).
    static constexpr double kCritical = 1.5174271293851462;

    explicit BandStatistics(int n);

    // Stores the magnitude and adds the power; true when N samples are in
    // (the position then wraps to 0).
    bool addSample(float re, float im);
    bool addSample(const TYPECPX* s) { return addSample(s->re, s->im); }
    // Level, power sum and position back to 0.
    void reset();
    // 20 log10(2 sqrt(2) sqrt(power sum / N)), stored and answered.
    float levelDb();
    // Percentage of the N sorted magnitudes at which the empirical
    // distribution leaves the band of half-width D around the fitted
    // Rayleigh distribution.
    float rayleighTest();

    int size() const { return m_n; }
    double threshold() const { return m_threshold; }
    float level() const { return m_level; }

private:
    int m_n;
    std::vector<float> m_magnitudes;
    std::vector<float> m_sorted;
    float m_level = 0.0f;
    double m_powerSum = 0.0;
    int m_position = 0;
    double m_threshold;
};
