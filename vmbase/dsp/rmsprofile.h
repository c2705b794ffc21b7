// Level profile of a block: consecutive windows of W samples (the last one
// shorter) each give 20 log10(2 sqrt(2) rms) in dB, with
// rms = sqrt(sum(I^2 + Q^2) / m) over the window's m samples (the sum in
// single precision). A block of L samples has L / W + 1 entries; when W
// divides L the last entry has no samples and stays 0, and a block shorter
// than W gives one entry over all of it.
#pragma once
#include <cstdint>

#include "sampledata/typecpx.h"

class RmsProfile {
public:
    // False for a window below 1.
    bool configure(int64_t window);

    int64_t window() const { return m_window; }
    // L / W + 1.
    uint32_t entryCount(uint32_t length) const;
    // The profile's sample rate: fs / W, as a float.
    float profileRate(double sampleRate) const;

    // Writes the entries of in[0 .. length) into out, at most `room` of them;
    // entries without samples are left as they are. Answers the entries written.
    uint32_t process(const TYPECPX* in, uint32_t length, float* out, uint32_t room) const;

private:
    int64_t m_window = 0;
};
