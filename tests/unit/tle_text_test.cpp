// How TLE files are cut into lines and read whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "js/objects/tlemodule.h"
#include "testsupport.h"

// The cases show the rules: lines end at \n or \r, and only leading spaces are stripped, so a tab
// stays (" \t x" gives "\t x"). Trailing blanks stay ("  name  " gives "name  "). A line with
// nothing left is dropped, and a NUL stays inside its line because the text is passed with its
// length.
TEST(TleText, LinesSkipEmptyLinesAndLeadingSpaces) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\r\n\n\r", {}},
        {"a\nb\r\nc", {"a", "b", "c"}},
        {"  name  \r\n\r\n   1 line\n\n\n2 line\r", {"name  ", "1 line", "2 line"}},
        {"   \n \t x\n", {"\t x"}},
        {std::string("one\0two\nthree", 13), {std::string("one\0two", 7), "three"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tleTextLines(c.text.data(), c.text.size()), c.lines) << c.text;
}

// Splitting keeps no state between texts, also on other threads at the same
// time (a splitter with hidden state would mix them).
TEST(TleText, SplittingHasNoSharedState) {
    // Each text yields 2000 lines, because the empty lines between b's "\r\n\r\n" pairs are
    // skipped.
    std::string a, b;
    for (int i = 0; i < 2000; ++i) {
        a += "alpha" + std::to_string(i) + "\n";
        b += "beta" + std::to_string(i) + "\r\n\r\n";
    }
    std::vector<std::string> la, lb;
    // Both threads split at the same time, twenty times over, and each final result must still be
    // whole and unmixed.
    std::thread t([&] {
        for (int k = 0; k < 20; ++k) la = tleTextLines(a.data(), a.size());
    });
    for (int k = 0; k < 20; ++k) lb = tleTextLines(b.data(), b.size());
    t.join();
    ASSERT_EQ(la.size(), 2000u);
    ASSERT_EQ(lb.size(), 2000u);
    EXPECT_EQ(la[1999], "alpha1999");
    EXPECT_EQ(lb[1234], "beta1234");
}

TEST(TleText, TrailingWhitespaceOfNames) {
    // Spaces, \t, \r, \n, \f and \v are all trimmed from the end, while leading blanks stay.
    EXPECT_EQ(trimTrailingWhitespace("ISS (ZARYA)  \t\r\n\f\v"), "ISS (ZARYA)");
    EXPECT_EQ(trimTrailingWhitespace(" \t \n"), "");
    EXPECT_EQ(trimTrailingWhitespace(""), "");
    EXPECT_EQ(trimTrailingWhitespace("  lead"), "  lead");
}

// A NUL inside the file survives, since the expected body has length 5. A missing path, a folder
// and a null path all give no value.
TEST(TleText, LoadFileReadsRegularFilesOnly) {
    TempDir dir;
    const std::string body("x\ny\0z", 5);
    const std::string path = dir.write("sets.tle", body);
    auto got = loadFile(path.c_str());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, body);
    EXPECT_FALSE(loadFile(dir.path("missing").c_str()).has_value());
    EXPECT_FALSE(loadFile(dir.path().c_str()).has_value());
    EXPECT_FALSE(loadFile(nullptr).has_value());
    // A FIFO without a writer is refused at once instead of waiting.
    const std::string fifo = dir.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // If loadFile blocked opening the FIFO while waiting for a writer, the deadline would end the
    // test program.
    withinDeadline(10, "loadFile on a FIFO", [&] { EXPECT_FALSE(loadFile(fifo.c_str()).has_value()); });
    // An empty regular file gives an empty string, not an absent value.
    dir.write("sets.tle", "");
    got = loadFile(path.c_str());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "");
}
