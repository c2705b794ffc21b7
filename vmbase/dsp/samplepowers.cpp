/*
 * Raises each sample to the second or fourth power. Both parts are read into locals before out[i]
 * is written, so in and out may be the same buffer.
 */
#include "dsp/samplepowers.h"

void square_samples(const TYPECPX* in, TYPECPX* out, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        const float re = in[i].re, im = in[i].im;
        out[i] = {re * re - im * im, 2.0f * re * im};
    }
}

void quadric_samples(const TYPECPX* in, TYPECPX* out, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        const float re = in[i].re, im = in[i].im;
        // Squaring twice: e + jd is the sample squared, and its square is the fourth power.
        const float e = re * re - im * im;
        const float d = 2.0f * re * im;
        out[i] = {e * e - d * d, 2.0f * e * d};
    }
}
