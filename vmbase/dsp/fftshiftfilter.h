// Streaming complex FIR filter by overlap-save FFT convolution, with an
// optional frequency shift (NCO) applied to the input before filtering.
// Configure once with an init form, then push and pop in any interleaving;
// one thread uses an object at a time.
#pragma once
#include <fftw3.h>

#include <cstdint>

#include "dsp/oscillator.h"
#include "sampledata/typecpx.h"

class FFTShiftFilter {
public:
    FFTShiftFilter() = default;
    ~FFTShiftFilter();
    FFTShiftFilter(const FFTShiftFilter&) = delete;
    FFTShiftFilter& operator=(const FFTShiftFilter&) = delete;

    // Low-pass of two-sided bandwidth relBandwidth (a fraction of the rate):
    // the 2 * (fftSize / 8) + 1 taps of kaiser_bandpass_tapsf (kaiser.h) from
    // 0 to relBandwidth / 2, 55 dB.
    // maxIn / maxOut: the largest push and pop the caller intends.
    void initLowPass(int maxIn, int maxOut, int fftSize, float relBandwidth);
    // The caller's taps, used as they are.
    void initWithTaps(const float* taps, int ntaps, int maxIn, int maxOut, int fftSize);
    void release();

    // Moves a component at +freqHz to 0 Hz.
    void setShift(double freqHz, double sampleRate);
    void resetShift();
    float getShift() const { return static_cast<float>(m_shift); }
    float getBandwidth() const { return static_cast<float>(m_relBandwidth); }
    void setBandwidth(double relBandwidth);

    // -1 when the chunk does not fit (nothing taken); else the output count.
    int pushSamples(TYPECPX* in, uint32_t n);
    // As pushSamples, but the caller's samples stay as they are (they are
    // mixed in the filter's own buffer).
    int pushSamplesCopy(const TYPECPX* in, uint32_t n);
    int pushCS16(const int16_t* iq, int n, int fullScale);
    // As pushSamples with n zeros (the stream's end: they are not mixed, and
    // the oscillator does not move on).
    int pushZeros(uint32_t n);
    // n = 0: everything waiting. -1 when fewer than n are waiting.
    int popSamples(TYPECPX* out, uint32_t n);
    int samplesToNextBlock() const;
    int outputCount() const { return m_outCount; }
    int tapsCount() const { return m_taps; }
    bool isReady() const { return m_work != nullptr && m_inBuf != nullptr; }

private:
    bool setup(int maxIn, int maxOut, int fftSize);
    void loadTaps(const float* taps, int ntaps);
    float* lowPassTaps(double relBandwidth, int* ntaps) const;
    void mix(TYPECPX* x, uint32_t n);
    // Where a chunk of n samples goes behind the waiting input.
    TYPECPX* inputEnd(uint32_t n);
    void append(uint32_t n);
    void processBlock();

    int m_taps = 0;
    int m_fftSize = 0;
    TYPECPX* m_work = nullptr;
    TYPECPX* m_spectrum = nullptr;
    fftwf_plan m_forward = nullptr;
    fftwf_plan m_inverse = nullptr;
    int m_outputStart = 0;
    int m_outputsPerBlock = 0;
    int m_capacity = 0;
    TYPECPX* m_inBuf = nullptr;
    TYPECPX* m_outBuf = nullptr;
    // The waiting samples of each buffer start at an offset that moves on as
    // blocks are taken, so that no block moves the whole buffer.
    int m_inStart = 0;
    int m_inCount = 0;
    int m_outStart = 0;
    int m_outCount = 0;
    bool m_shifting = false;
    Oscillator m_osc{Oscillator::Gain::DoubleSum};
    double m_shift = 0.0;
    double m_relBandwidth = 0.0;
};
