// Numbers: counts given as text with an optional k, M or G suffix, and the
// checked conversion of script numbers to integers.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

// A number with an optional k, M or G suffix. Malformed input ends the
// process with status 1 after a message that starts with `prefix`.
uint32_t parseNumberArgument(const char* text, const char* prefix);

// Like parseNumberArgument, but reports malformed input through `ok`
// instead of ending the process (the message is printed all the same).
uint32_t parseNumberArgumentChecked(const char* text, const char* prefix, bool* ok);

// A script number truncated towards zero into the integer type T. Answers
// true when the truncated value fits T; for NaN, infinities and values beyond
// T's range it answers false, and `out` holds 0 for NaN and the nearest bound
// of T otherwise, for callers that saturate instead of refusing. This is the
// only conversion of script numbers to integers: a plain cast of such a value
// is undefined when it does not fit.
template <typename T>
bool truncateToInteger(double value, T* out) {
    static_assert(std::is_integral<T>::value, "an integer type");
    using Limits = std::numeric_limits<T>;
    // Both edges are powers of two (or 0), exact in a double: [low, high).
    const double high = std::ldexp(1.0, Limits::digits);
    const double low = Limits::is_signed ? -high : 0.0;
    if (std::isnan(value)) {
        *out = 0;
        return false;
    }
    const double t = std::trunc(value);
    if (t >= high) {
        *out = Limits::max();
        return false;
    }
    if (t < low) {
        *out = Limits::min();
        return false;
    }
    *out = static_cast<T>(t);
    return true;
}

// The saturating form: NaN gives 0, a value beyond T's range the nearest
// bound of T, anything else its truncation towards zero.
template <typename T>
T clampToInteger(double value) {
    T r;
    truncateToInteger(value, &r);
    return r;
}

// The saturating form held within [lo, hi] (header fields narrower than
// their type): the saturated value, then the nearer edge when it lies
// outside. NaN gives 0, or the nearer edge when 0 is outside.
template <typename T>
T clampToInteger(double value, T lo, T hi) {
    const T r = clampToInteger<T>(value);
    return r < lo ? lo : (r > hi ? hi : r);
}

// Whether a number truncated towards zero fits T: false for NaN, the
// infinities and values beyond T's range (a test made before a value is
// used, where such a value is refused).
template <typename T>
bool fitsInteger(double value) {
    T r;
    return truncateToInteger(value, &r);
}
