// Complex band-pass FIR filter of 2049 taps applied by fast convolution
// (overlap-save, 4096-point FFTs, 2048 new samples per block). The band is
// [lowCut + offset, highCut + offset] Hz and may lie on either side of 0 Hz.
// Outputs leave in blocks of 2048; the group delay is 1024 samples.
//
// The design: a low-pass of half the band's width (cut-off (highCut -
// lowCut) / 2), windowed by the four-term Blackman-Nuttall window over the
// 2049 taps, moved to the band's centre ((lowCut + highCut) / 2 + offset) and
// scaled by 1 / 4096 for the unnormalised inverse FFT.
//
// A new filter has no design: its coefficients are zero, so that it answers
// silence, and HasDesign() says false until a band is accepted.
#pragma once
#include <fftw3.h>

#include <cstdint>

#include "sampledata/typecpx.h"

class CFastFIR {
public:
    static constexpr int kFFTSize = 4096;
    static constexpr int kTaps = 2049;
    static constexpr int kBlock = 2048;

    CFastFIR();
    virtual ~CFastFIR();
    CFastFIR(const CFastFIR&) = delete;
    CFastFIR& operator=(const CFastFIR&) = delete;

    // Designs the filter for [lowCut + offset, highCut + offset] at
    // sampleRate. The same four values as the last call do nothing. A band
    // that is empty, reaches half the rate or is not made of finite numbers
    // is refused with two lines on standard output; the design stays as it was.
    void SetupParameters(float lowCut, float highCut, float offset, float sampleRate);
    // Filters n samples (in and out distinct); answers the outputs appended
    // to out, a multiple of 2048. out has room for (pending + n) cut down to
    // a multiple of 2048, at most n + 2047.
    int ProcessData(uint32_t n, const TYPECPX* in, TYPECPX* out);

    // Whether a band was ever accepted.
    bool HasDesign() const { return m_hasDesign; }
    // Inputs waiting for the next block (0 to 2047).
    int Pending() const { return m_inputPos - kBlock; }
    // The design window (kTaps values) and the frequency response, already
    // divided by the FFT size (kFFTSize values).
    const float* Window() const { return m_window; }
    const TYPECPX* Coefficients() const { return m_coef; }

private:
    TYPECPX* m_fftIn = nullptr;
    TYPECPX* m_fftOut = nullptr;
    TYPECPX* m_invOut = nullptr;
    fftwf_plan m_forward = nullptr;
    fftwf_plan m_inverse = nullptr;
    float m_lowCut = -1.0f;
    float m_highCut = 1.0f;
    float m_offset = 1.0f;
    float m_sampleRate = 1.0f;
    int m_inputPos = kBlock;
    float* m_window = nullptr;
    TYPECPX* m_saved = nullptr;
    TYPECPX* m_coef = nullptr;
    bool m_hasDesign = false;
};
