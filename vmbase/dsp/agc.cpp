/*
 * Runs the look-ahead gain control. SetParameters stores the settings, clears the running state on
 * the first call or a new sample rate, and derives the gain curve, the time constants and the
 * window and delay lengths. For each sample, process pushes the input into a circular delay line
 * and takes out the oldest one. Meanwhile trackLevel feeds the input's log level into a circular
 * peak window and two averages, and gainFor turns the larger average into the gain for the delayed
 * sample. The complex and real paths run the same loop and share the level state and delay
 * position, each with its own delay line.
 */
#include "dsp/agc.h"

#include <cmath>
#include <cstdio>

#include "base/numbers.h"

namespace {

// log10(10/9): a sample's level is that of its larger component over 0.9.
constexpr double kLevelOffset = 0.045757490560675115;

// The average `avg` moved towards `target` by the factor alpha.
inline float smooth(float alpha, float target, float avg) {
    // A one-pole step in double: alpha 0.1, target -1 and avg -5 give 0.1*-1 + 0.9*-5 = -4.6.
    return static_cast<float>(static_cast<double>(alpha * target) +
                              (1.0 - static_cast<double>(alpha)) * static_cast<double>(avg));
}

}  // namespace

void CAgc::SetParameters(bool agcOn, bool useHang, int threshold, int manualGain, int slopeFactor, int decay,
                         float sampleRate) {
    // Refused before anything is stored, so an earlier accepted configuration keeps running.
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0f || decay < 0) {
        fprintf(stderr, "CAgc::SetParameters: the sample rate must be a finite number above 0 and the decay "
                        "time at least 0 (%g, %d)\n",
                static_cast<double>(sampleRate), decay);
        return;
    }
    const float slope = static_cast<float>(slopeFactor);
    // Identical settings return at once; the sample rate is compared as a float.
    if (m_configured && agcOn == m_agcOn && useHang == m_useHang && threshold == m_threshold &&
        manualGain == m_manualGain && slope == m_slopeFactor && decay == m_decay && sampleRate == m_sampleRate)
        return;
    m_agcOn = agcOn;
    m_useHang = useHang;
    m_threshold = threshold;
    m_manualGain = manualGain;
    m_decay = decay;
    m_slopeFactor = slope;
    // Only the first call and a rate change clear the delay lines and level state; other changes
    // keep the averages and the delayed samples.
    if (!m_configured || sampleRate != m_sampleRate) {
        m_sampleRate = sampleRate;
        for (int i = 0; i < kMaxWindow; i++) {
            m_delay[i] = {0.0f, 0.0f};
            m_realDelay[i] = 0.0f;
            // levelOf never goes below -8 (a zero sample), so -16 lies under any level a sample
            // can give.
            m_window[i] = -16.0f;
        }
        m_attackAve = -5.0f;
        m_decayAve = -5.0f;
        m_peak = -16.0f;
        m_delayPos = 0;
        m_windowPos = 0;
        m_hangCount = 0;
    }
    m_configured = true;
    const double sr = m_sampleRate;
    // Manual gain 100 gives 0.9, and 80 gives 0.9 * 10^-1 = 0.09.
    m_manualGainFactor =
        static_cast<float>(0.9 * std::pow(10.0, -static_cast<double>(100.0f - static_cast<float>(manualGain)) / 20.0));
    m_knee = static_cast<float>(threshold) / 20.0f;
    m_gainSlope = m_slopeFactor / 100.0f;
    // gainFor's value at the knee, so the curve is continuous: threshold 20 and slope factor 50
    // give 0.7 * 10^(1 * -0.5) ≈ 0.221.
    m_fixedGain = static_cast<float>(
        0.7 * std::pow(10.0, static_cast<double>(m_knee) * (static_cast<double>(m_gainSlope) - 1.0)));
    // Time constants of 2 ms rising and 5 ms falling; at 48000 Hz the rise coefficient is 1 -
    // exp(-1/96) ≈ 0.0104.
    m_attackRise = static_cast<float>(1.0 - std::exp(-1.0 / (sr * 0.002)));
    m_attackFall = static_cast<float>(1.0 - std::exp(-1.0 / (sr * 0.005)));
    // d * 0.001 is the decay in samples: 200 ms at 48000 Hz gives 9600 samples of hang time. A
    // decay of 0 makes the exponent -infinity, so the coefficients become 1 and the average jumps
    // straight to the peak.
    const double d = static_cast<float>(static_cast<float>(decay) * m_sampleRate);
    m_decayRise = static_cast<float>(1.0 - std::exp(-1.0 / (d * 0.001 * 0.3)));
    m_hangTime = clampToInteger<int>(d * 0.001);
    m_decayFall = static_cast<float>(useHang ? 1.0 - std::exp(-1.0 / (sr * 0.05)) : 1.0 - std::exp(-1.0 / (d * 0.001)));
    // At least one sample each, so that very low rates still run.
    m_windowLen = clampToInteger<int>(sr * 0.018, 1, kMaxWindow);
    m_delayLen = clampToInteger<int>(sr * 0.015, 1, kMaxDelay);
}

// Keeps a running maximum over the ring: a larger value becomes the peak at once. Only when the
// value leaving the ring was the peak is the window rescanned, starting from the -8 floor.
float CAgc::trackLevel(float m) {
    const float old = m_window[m_windowPos];
    m_window[m_windowPos] = m;
    if (++m_windowPos >= m_windowLen) m_windowPos = 0;
    if (m > m_peak) {
        m_peak = m;
    } else if (m_peak == old) {
        m_peak = -8.0f;
        for (int i = 0; i < m_windowLen; i++)
            if (m_window[i] > m_peak) m_peak = m_window[i];
    }
    const float peak = m_peak;
    m_attackAve = smooth(peak > m_attackAve ? m_attackRise : m_attackFall, peak, m_attackAve);
    // A rising peak resets the hang count; otherwise the decay average is held for m_hangTime
    // samples before it falls.
    if (m_useHang) {
        if (peak > m_decayAve) {
            m_hangCount = 0;
            m_decayAve = smooth(m_decayRise, peak, m_decayAve);
        } else if (m_hangCount < m_hangTime) {
            m_hangCount++;
        } else {
            m_decayAve = smooth(m_decayFall, peak, m_decayAve);
        }
    } else {
        m_decayAve = smooth(peak > m_decayAve ? m_decayRise : m_decayFall, peak, m_decayAve);
    }
    return m_attackAve > m_decayAve ? m_attackAve : m_decayAve;
}

// Level 0 (amplitude 0.9) gives 0.7 for any slope; each level unit above the knee changes the gain
// by a factor of 10^(g-1).
float CAgc::gainFor(float level) {
    if (level <= m_knee) return m_fixedGain;
    return static_cast<float>(
        0.7 * std::pow(10.0, (static_cast<double>(m_gainSlope) - 1.0) * static_cast<double>(level)));
}

namespace {

// A sample's level: log10 of its larger component (complex) or of its
// magnitude (real), over 0.9.
inline float levelOf(const TYPECPX& x) {
    const float ax = std::fabs(x.re);
    const float ay = std::fabs(x.im);
    const float mx = ax > ay ? ax : ay;
    // 9e-9 keeps log10 finite for zero; 0.9 gives level 0.
    return static_cast<float>(std::log10(static_cast<double>(mx) + 9e-9) + kLevelOffset);
}
inline float levelOf(float x) {
    return static_cast<float>(std::log10(static_cast<double>(std::fabs(x)) + 9e-9) + kLevelOffset);
}

inline TYPECPX scaled(const TYPECPX& x, float g) { return {x.re * g, x.im * g}; }
inline float scaled(float x, float g) { return x * g; }

}  // namespace

template <typename S>
void CAgc::process(int n, const S* in, S* out, S* delay) {
    if (in == nullptr || out == nullptr || n < 1 || !m_configured) return;
    if (!m_agcOn) {
        const float g = m_manualGainFactor;
        for (int i = 0; i < n; i++) out[i] = scaled(in[i], g);
        return;
    }
    for (int i = 0; i < n; i++) {
        const S x = in[i];
        // Reading the oldest sample before storing the new one delays the output by m_delayLen
        // samples, while the gain already follows the new sample's level.
        const S d = delay[m_delayPos];
        delay[m_delayPos] = x;
        if (++m_delayPos >= m_delayLen) m_delayPos = 0;
        out[i] = scaled(d, gainFor(trackLevel(levelOf(x))));
    }
}

void CAgc::ProcessData(int n, const TYPECPX* in, TYPECPX* out) { process(n, in, out, m_delay); }

void CAgc::ProcessData(int n, const float* in, float* out) { process(n, in, out, m_realDelay); }
