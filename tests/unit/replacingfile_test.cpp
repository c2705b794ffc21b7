// Which names lead to the program's own standard output or error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sampledata/replacingfile.h"
#include "testsupport.h"

namespace {

// Each name goes through ReplacingFile::streamOf, which answers 1 for a name that reaches this
// process's standard output, 2 for its standard error and -1 for anything else.
TEST(ReplacingFile, NamesOfTheProgramsOwnStreams) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    // The process's own pid, so that the /proc/<pid>/fd/1 row names this process; the /proc/1 row
    // names another process and expects -1.
    const std::string pid = std::to_string(getpid());
    const std::string link = tmp.path("out.wav");
    // A link with a file-like name that still resolves to /dev/stdout, so it must answer 1.
    ASSERT_EQ(symlink("/dev/stdout", link.c_str()), 0);
    const std::string chain = tmp.path("err.cf32");
    // The same for standard error behind a .cf32 name: expected 2.
    ASSERT_EQ(symlink("/dev/stderr", chain.c_str()), 0);
    const struct {
        std::string name;
        int stream;
    } cases[] = {
        {"/dev/stdout", 1},
        {"/dev/stderr", 2},
        {"/dev/fd/1", 1},
        {"/dev/fd/2", 2},
        {"/proc/self/fd/1", 1},
        {"/proc/thread-self/fd/2", 2},
        {"/proc/" + pid + "/fd/1", 1},
        {"/dev/../dev/./stdout", 1},
        {link, 1},
        {chain, 2},
        // Other descriptors, other processes and other files are no stream.
        {"/dev/stdin", -1},
        {"/proc/self/fd/5", -1},
        {"/proc/1/fd/1", -1},
        {"/dev/null", -1},
        {tmp.path("x.wav"), -1},
        {"x.wav", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        // Puts the name into any failure message, so a failing row can be told apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReplacingFile::streamOf(c.name), c.stream);
    }
}

}  // namespace
