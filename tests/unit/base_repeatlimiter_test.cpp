// The episode rules of repeated lines: the first printed, the same ones
// counted, the count told when the episode ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/repeatlimiter.h"

namespace {

// A step of a case: a failure's line (with key), or a success (of a key).
struct Step {
    // Fail calls tell with the line and key, Again calls again, End calls end, and EndOf calls
    // endOf with the key, as the switch in EpisodeRules maps them.
    enum Kind { Fail, Again, End, EndOf } kind;
    const char* line;
    const char* key;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    // The whole text the case expects in the printed string once all its steps have run.
    const char* printed;
};

// A failure given no key passes the empty key, so unkeyed failures count as one site.
const Step F(const char* line, const char* key = "") { return {Step::Fail, line, key}; }
const Step A() { return {Step::Again, "", ""}; }
const Step E() { return {Step::End, "", ""}; }
const Step EO(const char* key) { return {Step::EndOf, "", key}; }

// The cases trace the rules: the first line prints, each identical line at the same key adds one
// to the count, and a success, a different line or a different key closes the episode with "LINE N
// more times", e.g. three failures and then end give N = 2.
TEST(RepeatLimiter, EpisodeRules) {
    const std::vector<Case> cases = {
        {"one failure, then success: the line alone", {F("x failed\n"), E()}, "x failed\n"},
        {"repeats counted, told at the success",
         {F("x failed\n"), F("x failed\n"), F("x failed\n"), E()},
         "x failed\nx failed 2 more times\n"},
        {"a last full stop is not part of the count line",
         {F("Mailbox [a] full, dropped.\n"), F("Mailbox [a] full, dropped.\n"), E()},
         "Mailbox [a] full, dropped.\nMailbox [a] full, dropped 1 more times\n"},
        {"another line ends the episode: its count, then the new line",
         {F("a\n"), F("a\n"), F("b\n"), F("b\n"), F("b\n"), E()},
         "a\na 1 more times\nb\nb 2 more times\n"},
        {"a line again after a success begins a new episode",
         {F("a\n"), F("a\n"), E(), F("a\n"), E()},
         "a\na 1 more times\na\n"},
        {"a success without an episode prints nothing", {E(), EO("k"), E()}, ""},
        {"again() counts only in an open episode",
         {A(), F("a\n"), A(), A(), E(), A()},
         "a\na 2 more times\n"},
        {"a success at another key leaves the episode open",
         {F("w: full\n", "/d/log"), EO("/tmp/other"), F("w: full\n", "/d/log"), EO("/d/log")},
         "w: full\nw: full 1 more times\n"},
        {"the same line at another key is another episode",
         {F("w: full\n", "/a"), F("w: full\n", "/a"), F("w: full\n", "/b"), E()},
         "w: full\nw: full 1 more times\nw: full\n"},
    };
    for (const Case& c : cases) {
        // A fresh limiter for each case keeps episodes and counts from carrying over between
        // cases.
        RepeatLimiter limiter;
        std::string printed;
        for (const Step& s : c.steps) {
            switch (s.kind) {
                case Step::Fail: limiter.tell(s.line, &printed, s.key); break;
                case Step::Again: limiter.again(); break;
                case Step::End: limiter.end(&printed); break;
                case Step::EndOf: limiter.endOf(s.key, &printed); break;
            }
        }
        EXPECT_EQ(printed, c.printed) << c.name;
        // Every case ends in a success or with no episode at all, so none may leave an episode
        // open.
        EXPECT_FALSE(limiter.open()) << c.name;
    }
}

// The summary given to tell is the text of the count line, so refusals of different sizes are
// reported under one wording.
TEST(RepeatLimiter, SummaryNamesTheCount) {
    RepeatLimiter limiter;
    std::string printed;
    const std::string summary = "Sandbox maximum allocation size reached";
    limiter.tell("Sandbox maximum allocation size reached, 64 requested in sandbox_alloc\n", &printed, "", summary);
    // Refusals of other sizes belong to the same episode when the caller says so.
    EXPECT_TRUE(limiter.again());
    EXPECT_TRUE(limiter.again());
    // counted() is the number of repeats so far, here the two again() calls, without the first
    // printed line.
    EXPECT_EQ(limiter.counted(), 2u);
    limiter.end(&printed);
    EXPECT_EQ(printed,
              "Sandbox maximum allocation size reached, 64 requested in sandbox_alloc\n"
              "Sandbox maximum allocation size reached 2 more times\n");
}

// What standard error gets while `body` runs, through a temporary file.
template <typename F>
std::string stderr_of(F body) {
    // mkstemp replaces the six X's with a unique name, so the array must be writable and must end
    // in exactly those six characters.
    char path[] = "/tmp/repeatlimiterXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    // Flushing before the swap keeps earlier buffered stderr text out of the file.
    fflush(stderr);
    // The duplicate keeps the real descriptor 2 so it can be put back after the body runs.
    const int saved = dup(2);
    dup2(fd, 2);
    body();
    // Flushing again makes everything the body wrote reach the file before descriptor 2 is
    // restored.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string got;
    char buf[4096];
    // The file offset sits at the end after the writes, so it is rewound before reading back.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return got;
}

// The limiter is destroyed with its episode still open, and the test expects the count on standard
// error all the same: five calls give the line once and then "4 more times".
TEST(RepeatLimiter, TheEndOfTheLimiterTellsTheCount) {
    const std::string got = stderr_of([] {
        RepeatLimiter limiter;
        for (int i = 0; i < 5; i++) limiter.tellf("%s Error writing file: %s\n", "IO.fappendstr", "No space left on device");
    });
    EXPECT_EQ(got,
              "IO.fappendstr Error writing file: No space left on device\n"
              "IO.fappendstr Error writing file: No space left on device 4 more times\n");
}

// A 1000-character line is expected back whole, not cut at some fixed buffer size.
TEST(RepeatLimiter, LongLinesAreKeptWhole) {
    const std::string word(1000, 'w');
    const std::string got = stderr_of([&] {
        RepeatLimiter limiter;
        limiter.tellf("%s\n", word.c_str());
    });
    EXPECT_EQ(got, word + "\n");
}

// Many threads fail at once at one site: one line, and every other failure in the count.
TEST(RepeatLimiter, ThreadsShareOneEpisode) {
    // 8 threads of 2000 failures each make 16000 tells, so the expected text is one line and then
    // 15999 more times.
    constexpr int kThreads = 8, kEach = 2000;
    RepeatLimiter limiter;
    std::mutex printedLock;
    std::string printed;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; i++) {
                std::string report;
                limiter.tell("queue full\n", &report);
                // Only a tell that reports anything adds to printed, and the test expects just the
                // first one to do so while all the others are counted.
                if (!report.empty()) {
                    std::lock_guard<std::mutex> lock(printedLock);
                    printed += report;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // Joining every thread first makes all tells finish before end, so the count line comes last.
    limiter.end(&printed);
    EXPECT_EQ(printed, "queue full\nqueue full " + std::to_string(kThreads * kEach - 1) + " more times\n");
}

}  // namespace
