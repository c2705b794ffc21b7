// Powers of complex samples, as used to strip BPSK (square) and QPSK
// (fourth power) modulation from a carrier. in and out may be the same buffer.
#pragma once
#include <cstdint>

#include "sampledata/typecpx.h"

// (I, Q) -> (I^2 - Q^2, 2 I Q), in single precision.
void square_samples(const TYPECPX* in, TYPECPX* out, uint32_t n);
// With e = I^2 - Q^2 and d = 2 I Q: (e^2 - d^2, 2 e d), in single precision.
void quadric_samples(const TYPECPX* in, TYPECPX* out, uint32_t n);
