// Automatic gain control with look-ahead for complex (or real) samples: the
// signal is delayed by 15 ms while its level (log10 of the larger component)
// is tracked ahead of it by a peak detector over 18 ms and by a fast attack
// and a slower decay average (optionally with a hang time). Above a knee the
// gain follows a slope, below it the gain is fixed. Switched off, the samples
// are only multiplied by a manual gain. Configure with SetParameters before
// the first ProcessData; the state runs on from block to block. A plain
// single-threaded object: its owner serialises the calls.
//
// What the output shows, for a tone of amplitude A (threshold T dB, slope
// factor s percent, g = s / 100, decay D ms):
// - gain against level: the knee lies at the amplitude K = 0.9 * 10^(T/20).
//   Above it the settled output is 0.7 * 0.9 * (A / 0.9)^g, so it grows g dB
//   per dB; below it the gain stays at its knee value 0.7 * 10^(T/20 * (g - 1))
//   and the output grows 1 dB per dB.
// - switched off: the output is the input times 0.9 * 10^(-(100 - manual)/20).
// - a step up leaves the delay line 15 ms later, when the gain has already
//   come down: the output shows it exactly 15 ms later, without overshoot.
// - after a step down the tracked level falls with D ms as time constant;
//   with hang it is held for D ms after the peak has left the 18 ms window
//   and then falls with 50 ms.
#pragma once

#include "sampledata/typecpx.h"

class CAgc {
public:
    static constexpr int kMaxDelay = 2047;
    static constexpr int kMaxWindow = 2048;

    CAgc() = default;
    virtual ~CAgc() = default;
    CAgc(const CAgc&) = delete;
    CAgc& operator=(const CAgc&) = delete;

    // threshold: knee in dB; manualGain: dB, used while the AGC is off;
    // slopeFactor: percent; decay: ms (also the hang time); sampleRate: Hz.
    // The same seven values as the stored ones do nothing; a new sample rate
    // resets the delay line, the level window and the averages. A sample
    // rate that is not a finite number above 0 is refused (a line on
    // standard error, nothing changes).
    void SetParameters(bool agcOn, bool useHang, int threshold, int manualGain, int slopeFactor,
                       int decay, float sampleRate);
    // n samples; in may equal out. Nothing happens for a null pointer, n < 1
    // or before the first accepted SetParameters.
    void ProcessData(int n, const TYPECPX* in, TYPECPX* out);
    // The same for real samples (the level of a sample is its magnitude).
    void ProcessData(int n, const float* in, float* out);

    // Derived values, for inspection.
    int DelayLength() const { return m_delayLen; }
    int WindowLength() const { return m_windowLen; }
    int HangTime() const { return m_hangTime; }
    float ManualGainFactor() const { return m_manualGainFactor; }
    float FixedGain() const { return m_fixedGain; }
    float Knee() const { return m_knee; }

private:
    float gainFor(float level);
    float trackLevel(float m);
    // The one loop of both sample types, over the delay line of that type.
    template <typename S>
    void process(int n, const S* in, S* out, S* delay);

    bool m_agcOn = true;
    bool m_useHang = false;
    int m_threshold = 0;
    int m_manualGain = 0;
    int m_decay = 0;
    float m_sampleRate = 100.0f;
    float m_slopeFactor = 0.0f;
    float m_manualGainFactor = 0.0f;
    float m_decayAve = 0.0f;
    float m_attackAve = 0.0f;
    float m_attackRise = 0.0f;
    float m_attackFall = 0.0f;
    float m_decayRise = 0.0f;
    float m_decayFall = 0.0f;
    float m_fixedGain = 0.0f;
    float m_knee = 0.0f;
    float m_gainSlope = 0.0f;
    float m_peak = 0.0f;
    int m_delayPos = 0;
    int m_windowPos = 0;
    int m_delayLen = 1;
    int m_windowLen = 1;
    int m_hangTime = 0;
    int m_hangCount = 0;
    bool m_configured = false;
    TYPECPX m_delay[kMaxWindow] = {};
    float m_realDelay[kMaxWindow] = {};
    float m_window[kMaxWindow] = {};
};
