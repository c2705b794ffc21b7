// Conversions between float samples and integer samples.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sampledata/typecpx.h"

// Interleaved 16-bit I/Q pairs to float samples: each component becomes
// (float(x) - dcOffset) * scale, computed in float. in holds 2 * n values.
void cs16_to_cpx(const int16_t* in, TYPECPX* out, size_t n, float scale, float dcOffset = 0.0f);
// The same values, written past the caches: for filling a buffer much larger
// than them (a whole file) that nothing reads right away.
void cs16_to_cpx_uncached(const int16_t* in, TYPECPX* out, size_t n, float scale, float dcOffset = 0.0f);

// x * scale rounded to the nearest integer (halves to even, as rint does)
// and held within [lo, hi]; NaN gives 0. lo and hi lie within +-2^22.
inline int32_t saturate_scaled(float x, float scale, int32_t lo, int32_t hi) {
    float v = x * scale;
    if (std::isnan(v)) return 0;
    if (v >= static_cast<float>(hi)) return hi;
    if (v <= static_cast<float>(lo)) return lo;
    // Adding 1.5 * 2^23 leaves no fraction bits: the sum is rounded to an
    // integer in the current (nearest) mode, and the subtraction is exact.
    constexpr float kRound = 12582912.0f;
    return static_cast<int32_t>((v + kRound) - kRound);
}

// Raw CS16 and CS8 files: full scale 32767 and 127 (1.0 is the largest value).
inline int16_t float_to_cs16(float x) { return static_cast<int16_t>(saturate_scaled(x, 32767.0f, -32768, 32767)); }
inline int8_t float_to_cs8(float x) { return static_cast<int8_t>(saturate_scaled(x, 127.0f, -128, 127)); }
// n values through float_to_cs16.
void float_to_cs16_array(const float* in, int16_t* out, size_t n);

// A WAV file's 16-bit value x stands for x / 32768, as libsndfile (and with
// it every WAV reader here) reads it; a float is written as x * 32768 rounded
// to nearest and clamped, so that a WAV loaded and saved again holds the
// same values.
constexpr float kWav16FullScale = 32768.0f;
inline int16_t float_to_wav16(float x) {
    return static_cast<int16_t>(saturate_scaled(x, kWav16FullScale, -32768, 32767));
}
// n values through float_to_wav16.
void float_to_wav16_array(const float* in, int16_t* out, size_t n);
