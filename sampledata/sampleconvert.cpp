#include "sampledata/sampleconvert.h"

void cs16_to_cpx(const int16_t* in, TYPECPX* out, size_t n, float scale, float dcOffset) {
    if (dcOffset == 0.0f) {
        // (x - 0) is x exactly: the same values without the subtraction.
        for (size_t i = 0; i < n; i++) {
            out[i].re = static_cast<float>(in[2 * i]) * scale;
            out[i].im = static_cast<float>(in[2 * i + 1]) * scale;
        }
        return;
    }
    for (size_t i = 0; i < n; i++) {
        out[i].re = (static_cast<float>(in[2 * i]) - dcOffset) * scale;
        out[i].im = (static_cast<float>(in[2 * i + 1]) - dcOffset) * scale;
    }
}
