// Shared helpers: numbers with k/M/G suffixes, UUIDs and time.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/numbers.h"
#include "base/uuid.h"

namespace {

const char* kPrefix = "-t bandwidth= ";

struct Good {
    const char* text;
    uint32_t value;
    const char* warning;  // expected standard error, "" for none
};

TEST(ParseNumber, AcceptedTexts) {
    const Good cases[] = {
        {"2.4M", 2400000u, ""},
        {"10k", 10000u, ""},
        {"10 k", 10000u, ""},
        {"10\tK", 10000u, ""},
        {"10kHz", 10000u, ""},
        {"3m", 3000000u, ""},
        {"1g", 1000000000u, ""},
        {"4.2G", 4200000000u, ""},
        {"4294967295", 4294967295u, ""},
        {"  250000", 250000u, ""},
        {"1e3", 1000u, ""},
        {"0x10", 16u, ""},
        {"0", 0u, ""},
        {"0.1k", 100u, ""},
        {"1.5", 1u, "-t bandwidth= decimal fraction (0.500010) did you forget k, M, or G suffix?\n"},
    };
    for (const Good& c : cases) {
        testing::internal::CaptureStderr();
        uint32_t v = parseNumberArgument(c.text, kPrefix);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(err, c.warning) << c.text;
    }
}

struct Bad {
    const char* text;  // null: no text
    const char* message;
};

TEST(ParseNumberDeath, MalformedTextsEndTheProcess) {
    // Earlier tests of this process may have left threads (hubs, devices): the
    // dying child is a new run of the test program, not a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bad cases[] = {
        {nullptr, "-t bandwidth= missing number argument"},
        {"", "-t bandwidth= empty number argument"},
        {"abc", "-t bandwidth= invalid number argument \\(abc\\)"},
        {"-5", "-t bandwidth= non-negative number argument expected \\(-5\\.000000\\)"},
        {"12x", "-t bandwidth= unknown number suffix \\(x\\)"},
        {"12 xyz", "-t bandwidth= unknown number suffix \\(xyz\\)"},
        {"4.3G", "-t bandwidth= number argument too big \\(4300000000\\.000000\\)"},
        {"4294967296", "-t bandwidth= number argument too big"},
        {"inf", "-t bandwidth= number argument too big"},
        // Not a number at all: refused instead of converted.
        {"nan", "-t bandwidth= invalid number argument \\(nan\\)"},
    };
    for (const Bad& c : cases) {
        EXPECT_EXIT(parseNumberArgument(c.text, kPrefix), testing::ExitedWithCode(1), c.message)
            << (c.text ? c.text : "(null)");
    }
}

TEST(ParseNumber, CheckedFormReportsInsteadOfExiting) {
    bool ok = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parseNumberArgumentChecked("12x", kPrefix, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(parseNumberArgumentChecked("nan", kPrefix, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(parseNumberArgumentChecked("2k", kPrefix, &ok), 2000u);
    EXPECT_TRUE(ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("-t bandwidth= unknown number suffix (x)\n"), std::string::npos) << err;
}

TEST(Uuid, FormatAndVariantOnEveryThread) {
    const std::regex rx("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::vector<std::vector<std::string>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& out : perThread) {
        threads.emplace_back([&out] {
            for (int i = 0; i < 500; i++) out.push_back(makeUuid());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    std::set<char> variants;
    for (auto& out : perThread) {
        for (const std::string& u : out) {
            ASSERT_EQ(u.size(), 36u);
            ASSERT_TRUE(std::regex_match(u, rx)) << u;
            EXPECT_EQ(u[14], '4');
            variants.insert(u[19]);
            all.insert(u);
        }
    }
    EXPECT_EQ(all.size(), 2000u);  // no repeats
    EXPECT_EQ(variants.size(), 4u);  // 8, 9, a and b all drawn
}

TEST(Time, NowMsFollowsTheWallClock) {
    // Read between two readings of the wall clock: however long the thread
    // is held up between them, the value lies within.
    auto wallMs = [] {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    };
    const int64_t before = wallMs();
    const int64_t now = nowMs();
    const int64_t after = wallMs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
