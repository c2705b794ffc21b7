/*
 * Pushes each bin value's magnitude into a window of LPBin's length, dropping the oldest. Once the
 * window has filled, every call recomputes the mean and scale from the whole window.
 */
#include "dsp/rayleighlp.h"

#include <cmath>
#include <cstring>
#include <limits>

RayleighLP::RayleighLP(int windowLength) : LPBin(windowLength), m_window(m_windowLength, 0.0f) {}

int RayleighLP::process(const TYPECPX& value) {
    const float m = std::sqrt(value.re * value.re + value.im * value.im);
    // The window starts as zeros and shifts every value one place left, W - 1 floats per call.
    memmove(m_window.data(), m_window.data() + 1, sizeof(float) * (m_windowLength - 1));
    m_window[m_windowLength - 1] = m;
    if (m_count < std::numeric_limits<int64_t>::max()) ++m_count;
    // Until W values have arrived, mean and scale stay at 0.
    if (m_count < m_windowLength) return 0;
    double sum = 0.0;
    for (float v : m_window) sum += v;
    m_mean = sum / m_windowLength;
    m_scale = std::sqrt(sum / (2.0 * m_windowLength));
    return 0;
}
