// Kaiser-window FIR design: band-pass (and low-pass, fLow = 0) taps and the
// modified Bessel function of order 0 that the window needs.
#pragma once

// 2M + 1 taps of a Kaiser-windowed band-pass from fLow to fHigh (Hz at the
// rate fs) with a stop-band attenuation of attenuationDb: the ideal
// band-pass (sin(2 pi i fHigh / fs) - sin(2 pi i fLow / fs)) / (pi i), tap
// i = -M..M, times the Kaiser window whose argument is pi times the Kaiser
// beta 0.1102 * (attenuationDb - 8.7). The array comes
// from malloc (the caller frees it); its length goes to *count. Null when
// memory cannot be had or M is negative.
float* kaiser_bandpass_tapsf(int M, int* count, float fs, float fLow, float fHigh, float attenuationDb);
double* kaiser_bandpass_taps(int M, int* count, double fs, double fLow, double fHigh, double attenuationDb);

// Modified Bessel function of the first kind, order 0 (polynomial approximation).
float bessel_i0f(float x);
double bessel_i0(double x);
