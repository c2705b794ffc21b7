/*
 * Designs Kaiser-windowed band-pass FIR taps in float and in double, computing the window with a
 * polynomial approximation of I0. Each design fills a window array, multiplies it into the ideal
 * band-pass response tap by tap, and frees the window before returning the malloc'd taps.
 */
#include "dsp/kaiser.h"

#include <cmath>
#include <cstdlib>

namespace {

// Coefficients of the two classic polynomial approximations of I0: one in
// (x / 3.75)^2 for |x| < 3.75, one in 3.75 / |x| beyond.
const double kSmall[] = {1.0, 3.5156229, 3.0899424, 1.2067492, 0.2659732, 0.0360768, 0.0045813};
const double kLarge[] = {0.39894228, 0.01328592, 0.00225319, -0.00157565, 0.00916281,
                         -0.02057706, 0.02635537, -0.01647633, 0.00392377};

// Horner evaluation of c[0] + c[1] t + ... + c[n-1] t^(n-1).
double poly(const double* c, int n, double t) {
    double r = c[n - 1];
    for (int i = n - 2; i >= 0; i--) r = r * t + c[i];
    return r;
}

}  // namespace

float bessel_i0f(float x) {
    float ax = std::fabs(x);
    if (ax < 3.75f) {
        float t = x / 3.75f;
        float t2 = t * t;
        return static_cast<float>(poly(kSmall, 7, t2));
    }
    // Beyond 3.75 the result grows like e^|x| / sqrt(|x|); in float the exponential reaches
    // infinity past about 88.
    float t = 3.75f / ax;
    float scale = std::exp(ax) / std::sqrt(ax);
    return static_cast<float>(poly(kLarge, 9, t) * scale);
}

double bessel_i0(double x) {
    double ax = std::fabs(x);
    if (ax < 3.75) {
        double t = x / 3.75;
        return poly(kSmall, 7, t * t);
    }
    double t = 3.75 / ax;
    return poly(kLarge, 9, t) * (std::exp(ax) / std::sqrt(ax));
}

float* kaiser_bandpass_tapsf(int M, int* count, float fs, float fLow, float fHigh, float attenuationDb) {
    if (M < 0) return nullptr;
    // With M = 3 the filter has 7 taps, indexed i = -3..3 and stored at j = i + M.
    const int n = 2 * M + 1;
    float* window = static_cast<float*>(malloc(sizeof(float) * n));
    if (!window) return nullptr;
    float* taps = static_cast<float*>(malloc(sizeof(float) * n));
    if (!taps) {
        free(window);
        return nullptr;
    }
    // For 60 dB, beta = 0.1102 x 51.3, about 5.65.
    const float beta = static_cast<float>(0.1102 * (attenuationDb - 8.7));
    const float a = static_cast<float>(M_PI * beta);
    const float d = bessel_i0f(a);
    for (int j = 0; j < n; j++) {
        // t runs from -1 at the first tap to 1 at the last, so the window is 1 at the centre and 1
        // / d at both ends; M = 0 gives a single tap with window 1.
        float t = M > 0 ? static_cast<float>(static_cast<double>(j) / M - 1.0) : 0.0f;
        window[j] = bessel_i0f(a * std::sqrt(1.0f - t * t)) / d;
    }
    for (int i = -M; i <= M; i++) {
        const int j = i + M;
        if (i == 0) {
            // The centre tap is the i -> 0 limit of the ideal response.
            taps[j] = 2.0f * (fHigh - fLow) / fs;
        } else {
            // The ideal response is formed in double before the window is applied.
            double h = (std::sin(2.0 * M_PI * i * fHigh / fs) - std::sin(2.0 * M_PI * i * fLow / fs)) / (M_PI * i);
            taps[j] = static_cast<float>(h * window[j]);
        }
    }
    free(window);
    if (count) *count = n;
    return taps;
}

double* kaiser_bandpass_taps(int M, int* count, double fs, double fLow, double fHigh, double attenuationDb) {
    if (M < 0) return nullptr;
    const int n = 2 * M + 1;
    double* window = static_cast<double*>(malloc(sizeof(double) * n));
    if (!window) return nullptr;
    double* taps = static_cast<double*>(malloc(sizeof(double) * n));
    if (!taps) {
        free(window);
        return nullptr;
    }
    const double beta = 0.1102 * (attenuationDb - 8.7);
    const double a = M_PI * beta;
    const double d = bessel_i0(a);
    for (int j = 0; j < n; j++) {
        double t = M > 0 ? static_cast<double>(j) / M - 1.0 : 0.0;
        window[j] = bessel_i0(a * std::sqrt(1.0 - t * t)) / d;
    }
    for (int i = -M; i <= M; i++) {
        const int j = i + M;
        if (i == 0) {
            taps[j] = 2.0 * (fHigh - fLow) / fs;
        } else {
            taps[j] = (std::sin(2.0 * M_PI * i * fHigh / fs) - std::sin(2.0 * M_PI * i * fLow / fs)) / (M_PI * i) *
                      window[j];
        }
    }
    free(window);
    if (count) *count = n;
    return taps;
}
