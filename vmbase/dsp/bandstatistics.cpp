/*
 * Collects N magnitudes and a power sum per round; levelDb and rayleighTest read the round that
 * addSample reported complete.
 */
#include "dsp/bandstatistics.h"

#include <algorithm>
#include <cmath>

BandStatistics::BandStatistics(int n)
    : m_n(n > 0 ? n : 1), m_magnitudes(m_n, 0.0f), m_sorted(m_n, 0.0f),
      m_threshold(kCritical * std::sqrt(1.0 / (2.0 * m_n))) {}

bool BandStatistics::addSample(float re, float im) {
    const float p = re * re + im * im;
    m_magnitudes[m_position] = std::sqrt(p);
    m_powerSum += p;
    if (++m_position >= m_n) {
        m_position = 0;
        return true;
    }
    return false;
}

void BandStatistics::reset() {
    m_level = 0.0f;
    m_powerSum = 0.0;
    m_position = 0;
}

float BandStatistics::levelDb() {
    // A complex tone of amplitude 1 has mean power 1: 20 log10(2.83) = 9.03 dB.
    m_level = static_cast<float>(20.0 * std::log10(2.0 * std::sqrt(2.0) * std::sqrt(m_powerSum / m_n)));
    return m_level;
}

float BandStatistics::rayleighTest() {
    m_sorted = m_magnitudes;
    std::sort(m_sorted.begin(), m_sorted.end());
    const double meanPower = m_powerSum / m_n;
    int count = 0;
    for (int i = 0; i < m_n; ++i) {
        const double x = m_sorted[i];
        // Rayleigh CDF for mean square meanPower; zero power takes it as 1. With N = 100 the
        // threshold is 1.517 * 0.0707 = 0.107.
        const double model = meanPower > 0.0 ? 1.0 - std::exp(-x * x / meanPower) : 1.0;
        const double empirical = static_cast<double>(i + 1) / m_n;
        if (std::fabs(empirical - model) > m_threshold) ++count;
    }
    return static_cast<float>(count * (100.0 / m_n));
}
