// Where the loader looks for a library: the loader's cache and the dynamic
// entries of a library file, each against the system's own reader of it
// (ldconfig -p, readelf -d).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "plugins/librarysearch.h"

namespace {

using plugin_loader::Candidate;
using plugin_loader::DynamicEntries;
using plugin_loader::LibrarySearch;

// Returns everything the command writes to stdout, read in 4096-byte chunks; if popen fails the
// result is empty. Callers redirect stderr to /dev/null themselves.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

#if defined(__x86_64__)
// The tag that ldconfig -p prints for libraries of this machine's ABI; any build other than x86-64
// uses the AArch64 tag.
const char* const kAbi = "libc6,x86-64";
#else
const char* const kAbi = "libc6,AArch64";
#endif

TEST(LibrarySearch, TheCacheNamesTheFilesLdconfigReadsInIt) {
    // "\tlibz.so.1 (libc6,x86-64) => /lib/x86_64-linux-gnu/libz.so.1", and
    // ", hwcap: ..." inside the parentheses for a capability's entry.
    const std::string listing = commandOutput("ldconfig -p 2>/dev/null");
    // Captures the library name, the text inside the parentheses and the path after "=>".
    const std::regex line(R"(^\s+(\S+) \(([^)]*)\) => (\S+)$)");
    // For each name, the paths in listing order, each flagged when its entry is a
    // hardware-capability one.
    std::map<std::string, std::vector<std::pair<std::string, bool>>> expected;
    size_t begin = 0;
    while (begin < listing.size()) {
        size_t end = listing.find('\n', begin);
        if (end == std::string::npos) end = listing.size();
        std::smatch m;
        const std::string text = listing.substr(begin, end - begin);
        // The cursor moves past the line before any `continue`, so skipped lines still advance the
        // loop.
        begin = end + 1;
        if (!std::regex_match(text, m, line)) continue;
        const std::string tags = m[2];
        // Keeps tags equal to kAbi or starting with kAbi followed by ", ". On x86-64,
        // "libc6,x86-64, hwcap: ..." passes, while "libc6" or "libc6,x32" fail the prefix compare.
        if (tags.compare(0, strlen(kAbi), kAbi) != 0 ||
            (tags.size() > strlen(kAbi) && tags.compare(strlen(kAbi), 2, ", ") != 0))
            continue;
        expected[m[1]].push_back({m[3], tags.find("hwcap") != std::string::npos});
    }
    // A machine whose cache lists nothing for this ABI cannot be compared, so the test is skipped
    // rather than failed.
    if (expected.empty()) GTEST_SKIP() << "ldconfig -p lists no library of this machine";
    EXPECT_GT(expected.count("libc.so.6"), 0u);
    LibrarySearch search;
    for (const auto& entry : expected) {
        std::vector<Candidate> found;
        search.cacheFiles(entry.first, &found);
        std::vector<std::pair<std::string, bool>> got;
        for (const Candidate& c : found) got.push_back({c.path, c.maybe});
        // cacheFiles must give the same paths in the same order as ldconfig, with `maybe` set
        // exactly for the hwcap entries.
        EXPECT_EQ(got, entry.second) << entry.first;
    }
    std::vector<Candidate> none;
    search.cacheFiles("libno-such-library-anywhere.so.9", &none);
    EXPECT_TRUE(none.empty());
    // A cache that is missing names nothing.
    LibrarySearch missing("/nonexistent/ld.so.cache");
    // `none` is still empty here, so the check also shows that a missing cache appends nothing.
    missing.cacheFiles("libc.so.6", &none);
    EXPECT_TRUE(none.empty());
}

// readelf -d's NEEDED, SONAME, RPATH and RUNPATH of a file.
DynamicEntries readelfEntries(const std::string& path) {
    DynamicEntries e;
    // -W keeps long lines whole, so the bracketed values are not cut; the path is single-quoted
    // for the shell.
    const std::string out = commandOutput("readelf -dW '" + path + "' 2>/dev/null");
    // Matches lines such as "(NEEDED) Shared library: [libc.so.6]": [^\[]* skips the label, and
    // the greedy (.*) takes everything up to the last ']'.
    const std::regex line(R"(\((NEEDED|SONAME|RPATH|RUNPATH)\)\s+[^\[]*\[(.*)\]$)");
    size_t begin = 0;
    while (begin < out.size()) {
        size_t end = out.find('\n', begin);
        if (end == std::string::npos) end = out.size();
        const std::string text = out.substr(begin, end - begin);
        begin = end + 1;
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        const std::string tag = m[1], value = m[2];
        if (tag == "NEEDED") e.needed.push_back(value);
        if (tag == "SONAME") e.soname = value;
        // The comma operator sets both fields, so an empty RPATH still counts as present.
        if (tag == "RPATH") e.hasRpath = true, e.rpath = value;
        if (tag == "RUNPATH") e.hasRunpath = true, e.runpath = value;
    }
    return e;
}

TEST(LibrarySearch, TheDynamicEntriesOfAFileAreWhatReadelfReads) {
    // The vendor plug-in (a run path of $ORIGIN) and a library of the system.
    std::vector<std::string> files = {ORV_TEST_PLUGIN_DIR "/vendor/libvendorplugin.so",
                                      ORV_TEST_PLUGIN_DIR "/vendor/libvendorlib.so"};
    // Looks up the system's libz.so.1 path for this ABI; when there is none, only the two plug-in
    // files are checked.
    const std::string zlib = commandOutput("ldconfig -p | sed -n 's/^\\s*libz.so.1 (" + std::string(kAbi) +
                                           ") => //p' | head -1");
    if (!zlib.empty()) files.push_back(zlib.substr(0, zlib.find('\n')));
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const DynamicEntries expected = readelfEntries(path);
        // Guards against readelf failing or being absent, which would leave nothing to compare.
        ASSERT_FALSE(expected.needed.empty() && expected.soname.empty());
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        DynamicEntries got;
        // The file size from fstat bounds what readDynamicEntries may read from the descriptor.
        EXPECT_TRUE(plugin_loader::readDynamicEntries(fd, static_cast<uint64_t>(st.st_size), &got));
        close(fd);
        EXPECT_EQ(got.needed, expected.needed);
        EXPECT_EQ(got.soname, expected.soname);
        EXPECT_EQ(got.hasRpath, expected.hasRpath);
        EXPECT_EQ(got.rpath, expected.rpath);
        EXPECT_EQ(got.hasRunpath, expected.hasRunpath);
        EXPECT_EQ(got.runpath, expected.runpath);
    }
}

}  // namespace
