#include "dsp/peaksearch.h"

#include <algorithm>
#include <cmath>
#include <new>

bool PeakSearch::configure(int n) {
    m_n = 0;
    if (n < 0) return false;
    const size_t need = static_cast<size_t>(n);
    try {
        if (m_smooth.size() < need) m_smooth.resize(need);
        if (m_residual.size() < need) m_residual.resize(need);
        m_peaks.reserve(need);
        m_lags.reserve(need);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_n = n;
    return true;
}

const std::vector<int>& PeakSearch::spectrumPeaks(const float* v) {
    m_peaks.clear();
    const int n = m_n;
    if (n < 3) return m_peaks;  // too short to smooth: no peaks
    float* b = m_smooth.data();
    float* r = m_residual.data();
    std::fill(b, b + n, 0.0f);
    std::fill(r, r + n, 0.0f);
    b[0] = v[0];
    b[1] = (v[0] + v[1] + v[2]) / 3.0f;
    if (n >= 5) {
        for (int i = 2; i <= n - 3; i++) b[i] = (v[i - 2] + v[i - 1] + v[i] + v[i + 1] + v[i + 2]) / 5.0f;
    }
    double threshold = 0.0;
    if (n >= 5) {
        double sum = 0.0;
        for (int i = 2; i <= n - 3; i++) {
            r[i] = std::fabs(v[i] - b[i]);
            sum += r[i];
        }
        const double d = sum / (n - 4);
        double sq = 0.0;
        for (int i = 2; i <= n - 3; i++) {
            const float dev = static_cast<float>(std::fabs(r[i] - d));
            sq += dev * dev;
        }
        threshold = 2.5 * sqrt(sq / (n - 3));
    }
    if (n > 6) {
        for (int i = 3; i <= n - 4; i++) {
            if (r[i] >= threshold && v[i] >= v[i - 1] && v[i] >= v[i + 1]) m_peaks.push_back(i);
        }
    }
    // Strongest first; equal values keep the ascending order of their
    // indices. A peak is never NaN (it compares >= its neighbours), so the
    // order is strict and the sort needs no buffer of its own.
    std::sort(m_peaks.begin(), m_peaks.end(), [v](int a, int c) { return v[a] > v[c] || (v[a] == v[c] && a < c); });
    m_peaks.erase(std::unique(m_peaks.begin(), m_peaks.end(), [v](int a, int c) { return v[a] == v[c]; }),
                  m_peaks.end());
    return m_peaks;
}

const std::vector<PeakSearch::Lag>& PeakSearch::lagPeaks(const float* v) {
    m_lags.clear();
    const int n = m_n;
    // Only lags whose reported lag (i + 3) lies inside the values are scored.
    for (int i = 0; i + 3 < n; i++) {
        float a;
        if (i == 0) {
            a = v[0];
        } else if (i == 1) {
            a = (v[0] + v[1] + v[2]) / 3.0f;
        } else {
            a = (v[i - 2] + v[i - 1] + v[i] + v[i + 1] + v[i + 2]) / 5.0f;
        }
        // std::max answers 0 for a NaN difference: scores are never NaN.
        m_lags.push_back(Lag{i + 3, std::max(0.0f, a - v[i])});
    }
    std::sort(m_lags.begin(), m_lags.end(), [](const Lag& a, const Lag& b) {
        return a.score > b.score || (a.score == b.score && a.index < b.index);
    });
    m_lags.erase(std::unique(m_lags.begin(), m_lags.end(), [](const Lag& a, const Lag& b) { return a.score == b.score; }),
                 m_lags.end());
    size_t kept = 0;
    while (kept < m_lags.size()) {
        if (m_lags[kept++].score < m_lags.front().score / 10.0f) break;
    }
    m_lags.resize(kept);
    return m_lags;
}
