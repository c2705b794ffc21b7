#include <gtest/gtest.h>

#include "js/helpers.h"

TEST(Helpers, Placeholder) { EXPECT_GT(nowMs(), 0); }
