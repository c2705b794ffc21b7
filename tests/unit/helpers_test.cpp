// The checked conversion of script numbers to integers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/numbers.h"

namespace {

template <typename T>
struct TruncCase {
    double value;
    bool fits;
    T result;
};

template <typename T>
void checkTruncation(const char* type, std::initializer_list<TruncCase<T>> cases) {
    for (const TruncCase<T>& c : cases) {
        T out = 42;
        EXPECT_EQ(truncateToInteger(c.value, &out), c.fits) << type << " " << c.value;
        EXPECT_EQ(out, c.result) << type << " " << c.value;
    }
}

}  // namespace

// Script numbers become integers only through this conversion: what does not
// fit is reported and saturated, NaN gives 0, and values just inside the edges
// convert exactly.
TEST(Helpers, TruncateToIntegerChecksTheRange) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const double two63 = 9223372036854775808.0;  // 2^63, the first double beyond int64
    checkTruncation<int64_t>("int64", {
        {0.0, true, 0},
        {-0.0, true, 0},
        {1.9, true, 1},
        {-1.9, true, -1},
        {nan, false, 0},
        {inf, false, INT64_MAX},
        {-inf, false, INT64_MIN},
        {1e19, false, INT64_MAX},
        {two63, false, INT64_MAX},
        {two63 - 1024.0, true, INT64_MAX - 1023},  // the largest double below 2^63
        {-two63, true, INT64_MIN},
        {-two63 - 2048.0, false, INT64_MIN},
        {-1e19, false, INT64_MIN},
    });
    checkTruncation<uint64_t>("uint64", {
        {18446744073709549568.0, true, 18446744073709549568ull},  // below 2^64
        {18446744073709551616.0, false, UINT64_MAX},               // 2^64
        {-0.5, true, 0},                                           // truncates to -0
        {-1.0, false, 0},
        {nan, false, 0},
    });
    checkTruncation<int32_t>("int32", {
        {2147483647.9, true, INT32_MAX},
        {2147483648.0, false, INT32_MAX},
        {-2147483648.9, true, INT32_MIN},
        {-2147483649.0, false, INT32_MIN},
    });
    checkTruncation<uint16_t>("uint16", {
        {65535.5, true, 65535},
        {65536.0, false, 65535},
        {-3.0, false, 0},
    });
}
