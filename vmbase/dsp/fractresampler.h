// Fractional resampler: changes the rate of a stream of complex (or real)
// samples by any real factor with a 38-tap windowed-sinc interpolator read
// from a table of 3000 points per input sample. The factor is given with every
// call, as input samples per output sample. The last 38 inputs and the
// position of the next output carry over between calls, so consecutive blocks
// form one stream (delayed by 19 input samples).
//
// The kernel's cut-off lies at half the input rate: a caller that lowers the
// rate filters the signal first.
#pragma once
#include <cstdint>

#include "sampledata/typecpx.h"

class CFractResampler {
public:
    // Taps of the interpolator, and table points per input sample.
    static constexpr int kTaps = 38;
    static constexpr int kPointsPerSample = 3000;
    static constexpr int kTableSize = kTaps * kPointsPerSample + 1;  // 114001
    // The most inputs a call may take: input positions stay exact in a float.
    static constexpr uint32_t kMaxInputLimit = (1u << 24) - 64;

    CFractResampler() = default;
    virtual ~CFractResampler();
    CFractResampler(const CFractResampler&) = delete;
    CFractResampler& operator=(const CFractResampler&) = delete;

    // Prepares calls of at most maxInput inputs (above 0; held to
    // kMaxInputLimit). The same maximum as now keeps the stream running;
    // another one starts a new stream (zeroed history, time 0). False when
    // the buffers cannot be had: Resample then gives no output.
    bool Init(uint32_t maxInput);

    // Consumes inLength inputs and writes the outputs that fall within them;
    // answers their number. rate = inputs per output (above 1 lowers the
    // rate). The caller gives room for inLength / rate + 1 outputs; with
    // maxOut, outputs past maxOut are not written (the stream still advances
    // over them), so the buffer is never overrun.
    int Resample(uint32_t inLength, float rate, const TYPECPX* in, TYPECPX* out) {
        return Resample(inLength, rate, in, out, UINT32_MAX);
    }
    int Resample(uint32_t inLength, float rate, const TYPECPX* in, TYPECPX* out, uint32_t maxOut);
    // The same for real samples (a history of its own).
    int Resample(int inLength, float rate, const float* in, float* out);

    uint32_t maxInput() const { return m_maxInput; }
    // Position of the next output, in input samples from the start of the history.
    double time() const { return m_time; }
    // The interpolation kernel (kTableSize entries; null before Init).
    const float* table() const { return m_table; }

private:
    static constexpr int kGroup = 4;
    void computeTable();
    // One output at time t (t >= 0) from the history h; four at once (side
    // by side with vector instructions where the processor has them).
    TYPECPX interpolate(const TYPECPX* h, double t) const;
    void interpolate4(const TYPECPX* h, const double* t, TYPECPX* out) const;

    double m_time = 0.0;
    float* m_table = nullptr;
    TYPECPX* m_history = nullptr;
    float* m_realHistory = nullptr;
    double m_realTime = 0.0;
    uint32_t m_maxInput = 0;
};
