#include <gtest/gtest.h>

#include "base/clock.h"

TEST(Helpers, Placeholder) { EXPECT_GT(nowMs(), 0); }
