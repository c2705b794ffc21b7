// The block loops of the analog modems: each runs one of the modem's block
// functions (liquid-dsp's *_modulate_block and *_demodulate_block, passed
// in as a callable) over a whole block at once, so that a modem differs from
// another only in the functions it passes. Plain functions over the caller's
// kernel: the caller holds whatever lock shares it.
#pragma once
#include <algorithm>
#include <cstdint>

#include "base/clock.h"
#include "base/numbers.h"
#include "sampledata/cpxblock.h"
#include "sampledata/typecpx.h"

namespace analogblocks {

// Samples per pass of the in-place loops (their scratch lives on the stack).
constexpr int kPass = 512;

// demodulate(const TYPECPX* x, int n, float* y): n samples to n values.
// Each of the n samples becomes (y, y), y its demodulated value.
template <typename Demodulate>
void demodulateInPlace(TYPECPX* samples, int n, Demodulate demodulate) {
    float y[kPass];
    for (int pos = 0; pos < n; pos += kPass) {
        const int c = std::min(kPass, n - pos);
        TYPECPX* x = samples + pos;
        demodulate(x, c, y);
        for (int i = 0; i < c; i++) x[i] = {y[i], y[i]};
    }
}

// A new real block of the demodulated first channel of `in` (id 0, the
// block's length and rate, timestamp now); null for a block without float
// samples or when the memory cannot be had.
template <typename Demodulate>
FloatBlock* demodulate(const CpxBlock* in, Demodulate demodulate) {
    if (!in || !in->floatdata || (in->length > 0 && !in->samples)) return nullptr;
    FloatBlockPtr out(new_float_block(in->length));
    if (!out) return nullptr;
    if (in->length > 0) demodulate(in->cpx(), static_cast<int>(in->length), out->samples);
    out->id = 0;
    out->length = in->length;
    out->timestamp = nowMs();
    out->sampleRate = static_cast<double>(in->sampleRate);
    return out.release();
}

// modulate(const float* m, int n, TYPECPX* s): n values to n samples.
// The real part of each of the n samples is the message value; the sample
// becomes the modulated one.
template <typename Modulate>
void modulateInPlace(TYPECPX* samples, uint32_t n, Modulate modulate) {
    float m[kPass];
    for (uint32_t pos = 0; pos < n; pos += kPass) {
        const int c = static_cast<int>(std::min<uint32_t>(kPass, n - pos));
        TYPECPX* x = samples + pos;
        for (int i = 0; i < c; i++) m[i] = x[i].re;
        modulate(m, c, x);
    }
}

// A new one-channel block of the modulated samples of `in` (a new block
// number, the input's rate, centre 0, timestamp now), each part multiplied
// by `gain` in double precision; null when the memory cannot be had.
template <typename Modulate>
CpxBlock* modulate(const FloatBlock* in, double gain, Modulate modulate) {
    if (!in || (in->length > 0 && !in->samples)) return nullptr;
    CpxBlockPtr out(new_cpx_block(in->length));
    if (!out) return nullptr;
    TYPECPX* y = out->cpx();
    if (in->length > 0) modulate(in->samples, static_cast<int>(in->length), y);
    if (gain != 1.0) {
        for (uint32_t i = 0; i < in->length; i++) {
            y[i].re = static_cast<float>(y[i].re * gain);
            y[i].im = static_cast<float>(y[i].im * gain);
        }
    }
    out->length = in->length;
    out->sampleRate = clampToInteger<uint64_t>(in->sampleRate);
    out->centerFrequency = 0;
    out->timestamp = nowMs();
    out->fullScale = 1.0f;
    return out.release();
}

}  // namespace analogblocks
