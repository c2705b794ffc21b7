#include "sampledata/sampleconvert.h"

#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Each 16-bit component converted exactly to float, then (x - dcOffset) *
// scale in single precision. With SSE2, eight components at a time: each
// widened to 32 bits with its sign, then the same operations in the same
// order as one at a time; the loop at the end converts the rest (and, without
// SSE2, every component).
template <bool kUncached>
void convert(const int16_t* in, TYPECPX* out, size_t n, float scale, float dcOffset) {
    float* o = reinterpret_cast<float*>(out);
    const size_t values = 2 * n;
    size_t i = 0;
    const bool subtract = dcOffset != 0.0f;  // (x - 0) is x exactly
#ifdef __SSE2__
    // Stores that pass the caches need 16-byte aligned addresses.
    const bool aligned = (reinterpret_cast<uintptr_t>(o) & 15) == 0;
    const __m128 k = _mm_set1_ps(scale);
    const __m128 dc = _mm_set1_ps(dcOffset);
    for (; i + 8 <= values; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128 a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
        __m128 b = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
        if (subtract) {
            a = _mm_sub_ps(a, dc);
            b = _mm_sub_ps(b, dc);
        }
        a = _mm_mul_ps(a, k);
        b = _mm_mul_ps(b, k);
        if (kUncached && aligned) {
            _mm_stream_ps(o + i, a);
            _mm_stream_ps(o + i + 4, b);
        } else {
            _mm_storeu_ps(o + i, a);
            _mm_storeu_ps(o + i + 4, b);
        }
    }
    if (kUncached && aligned) _mm_sfence();
#endif
    for (; i < values; i++) o[i] = (subtract ? static_cast<float>(in[i]) - dcOffset : static_cast<float>(in[i])) * scale;
}

}  // namespace

void cs16_to_cpx(const int16_t* in, TYPECPX* out, size_t n, float scale, float dcOffset) {
    convert<false>(in, out, n, scale, dcOffset);
}

void cs16_to_cpx_uncached(const int16_t* in, TYPECPX* out, size_t n, float scale, float dcOffset) {
    convert<true>(in, out, n, scale, dcOffset);
}

void float_to_cs16_array(const float* in, int16_t* out, size_t n) {
    for (size_t i = 0; i < n; i++) out[i] = float_to_cs16(in[i]);
}

void float_to_wav16_array(const float* in, int16_t* out, size_t n) {
    for (size_t i = 0; i < n; i++) out[i] = float_to_wav16(in[i]);
}
