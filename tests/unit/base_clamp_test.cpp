// The saturating conversion of script numbers to integers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/numbers.h"

// Each table pairs an input with its expected integer: NaN gives 0, infinities and values beyond
// the type's range give its nearest limit, and finite values inside the range truncate toward
// zero, so -2.9 gives -2 and 2.9 gives 2.
TEST(ClampToInteger, SaturatingTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 2^63 is one past INT64_MAX and is exactly representable as a double, so it tests saturation
    // at the very edge rather than an overflowing cast.
    const double two63 = std::ldexp(1.0, 63);
    struct I64 {
        double in;
        int64_t out;
    } i64[] = {
        {nan, 0},           {inf, INT64_MAX},     {-inf, INT64_MIN},    {two63, INT64_MAX},
        {-two63, INT64_MIN}, {9.21e18, 9210000000000000000}, {-2.9, -2}, {2.9, 2},
        {-0.5, 0},          {433920000.7, 433920000},
    };
    for (const I64& c : i64) EXPECT_EQ(clampToInteger<int64_t>(c.in), c.out) << c.in;
    struct U64 {
        double in;
        uint64_t out;
    } u64[] = {
        {nan, 0}, {-1.0, 0}, {-0.5, 0}, {0.0, 0}, {2400000.9, 2400000}, {1.84e19, 18400000000000000000u},
        {std::ldexp(1.0, 64), UINT64_MAX}, {inf, UINT64_MAX},
    };
    // Negative inputs, even -0.5, give 0, and 2^64 or more gives UINT64_MAX.
    for (const U64& c : u64) EXPECT_EQ(clampToInteger<uint64_t>(c.in), c.out) << c.in;
    struct I32 {
        double in;
        int out;
    } i32[] = {
        {nan, 0}, {2147483647.5, 2147483647}, {2147483648.0, 2147483647}, {-2147483648.9, -2147483647 - 1},
        {-2147483649.0, -2147483647 - 1}, {-7.99, -7}, {1e300, 2147483647},
    };
    // For int, 2147483647.5 truncates to the maximum and -2147483648.9 to the minimum, while
    // inputs one step further out saturate to those same edges.
    for (const I32& c : i32) EXPECT_EQ(clampToInteger<int>(c.in), c.out) << c.in;
    // Held within a narrower range (header fields): NaN gives 0 only where 0
    // lies in the range, else the nearer edge.
    struct Ranged {
        double in;
        int64_t lo, hi, out;
    } ranged[] = {
        {nan, 0, 4294967295, 0},      {nan, 5, 9, 5},           {nan, -9, -5, -5},
        {-1.0, 0, 4294967295, 0},     {4294967296.0, 0, 4294967295, 4294967295},
        {48000.9, 0, 2147483647, 48000}, {1e300, 0, 2147483647, 2147483647}, {-inf, -3, 3, -3},
    };
    // The explicit bounds replace the type's limits: 2^32 in 0..4294967295 gives 4294967295, and
    // -inf in -3..3 gives -3.
    for (const Ranged& c : ranged) EXPECT_EQ(clampToInteger<int64_t>(c.in, c.lo, c.hi), c.out) << c.in;
}
