#pragma once

// One complex sample: in-phase then quadrature, the layout of an I/Q pair of
// float32 in raw files and of FFTW's single-precision complex type.
struct TYPECPX {
    float re;
    float im;
};
static_assert(sizeof(TYPECPX) == 8, "TYPECPX must be two packed floats");
