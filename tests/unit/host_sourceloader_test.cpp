// Script sources: the loader choice, archives, local files and relative names.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "js/sourceloader.h"
#include "testsupport.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes an archive with libarchive: "tar.gz" or "zip".
void writeArchive(const std::string& path, const std::string& kind, const Entries& entries) {
    struct archive* a = archive_write_new();
    if (kind == "zip") {
        archive_write_set_format_zip(a);
    } else {
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.first.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.second.size()));
        bool isDir = !e.first.empty() && e.first.back() == '/';
        archive_entry_set_filetype(entry, isDir ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, isDir ? 0755 : 0644);
        archive_write_header(a, entry);
        archive_write_data(a, e.second.data(), e.second.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string textOf(const SourceCode* c) { return c ? std::string(c->text, c->length) : std::string("<null>"); }

TEST(SourceLoaderChoice, SuffixesAnywhereInTheFirst1023Characters) {
    struct Case {
        std::string name;
        bool archive;
    };
    const std::vector<Case> cases = {
        {"scripts.tar.gz", true},
        {"demo.zip", true},
        {"x.iso", true},
        {"/data/my.archive/boot.js", true},  // ".AR" of ".archive"
        {"Upper.ZIP", true},
        {"s.tbz.bz2", true},
        {"old.rar", true},
        {"lib.a.ar", true},
        {"boot.js", false},
        {"dir/main.js", false},
        {"zip/gz/tar.js", false},
        {std::string(1019, 'a') + ".zip", true},   // ".ZIP" ends at character 1023
        {std::string(1020, 'a') + ".zip", false},  // its last letter is not examined
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        SourceLoader* l = create_source_loader(c.name.c_str());
        testing::internal::GetCapturedStderr();
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(dynamic_cast<ArchiveSourceLoader*>(l) != nullptr, c.archive) << c.name;
        EXPECT_EQ(dynamic_cast<LocalSourceLoader*>(l) != nullptr, !c.archive) << c.name;
        EXPECT_EQ(l->getMainSource(), nullptr) << c.name;  // none of them exists
        EXPECT_FALSE(l->resolvesDataPaths());
        delete l;
    }
    EXPECT_EQ(create_source_loader(nullptr), nullptr);
}

class ArchiveLoader : public ::testing::TestWithParam<const char*> {};

TEST_P(ArchiveLoader, BootJsAtTheTopIsTheMainScript) {
    TempDir dir;
    std::string kind = GetParam();
    std::string path = dir.path() + "/scripts." + kind;
    writeArchive(path, kind,
                 {{"docs/", ""},
                  {"lib/util.js", "var util = 1;"},
                  {"boot.js", "print('boot');"},
                  {"child.js", "print('child');"}});
    SourceLoader* l = create_source_loader(path.c_str());
    ASSERT_NE(dynamic_cast<ArchiveSourceLoader*>(l), nullptr);
    SourceCode* main = l->getMainSource();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(textOf(main), "print('boot');");
    EXPECT_EQ(main->text[main->length], '\0');
    EXPECT_STREQ(main->name, "boot.js");
    EXPECT_FALSE(main->downloaded);

    // Every load opens the archive again; entries are found by their exact path.
    for (int i = 0; i < 2; i++) {
        SourceCode* lib = l->loadSource("lib/util.js");
        EXPECT_EQ(textOf(lib), "var util = 1;");
        free_source_code(lib);
    }
    EXPECT_EQ(l->loadSource("util.js"), nullptr);
    EXPECT_EQ(l->loadSource("./child.js"), nullptr);
    EXPECT_EQ(l->loadSource(nullptr), nullptr);

    // Names are used unchanged: a createTask() name is a local file, not an entry.
    char out[kResolvedPathSize];
    l->resolvePath("child.js", out);
    EXPECT_STREQ(out, "child.js");
    l->resolvePath("/abs/x.js", out);
    EXPECT_STREQ(out, "/abs/x.js");
    delete l;
}

TEST_P(ArchiveLoader, NoMainScriptUnlessStoredExactlyAsBootJs) {
    TempDir dir;
    std::string kind = GetParam();
    const std::vector<Entries> variants = {
        {{"./boot.js", "print(1);"}},
        {{"dir/boot.js", "print(1);"}},
        {{"BOOT.JS", "print(1);"}},
        {{"boot.js", ""}},  // size 0
        {{"other.js", "print(1);"}},
    };
    int n = 0;
    for (const Entries& e : variants) {
        std::string path = dir.path() + "/v" + std::to_string(n++) + "." + kind;
        writeArchive(path, kind, e);
        testing::internal::CaptureStderr();
        SourceLoader* l = create_source_loader(path.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->getMainSource(), nullptr) << e[0].first;
        EXPECT_EQ(err, "") << e[0].first;
        delete l;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveLoader, ::testing::Values("tar.gz", "zip"));

TEST(ArchiveLoaderFile, NotAnArchiveGivesNoMainScriptSilently) {
    TempDir dir;
    std::string path = dir.write("fake.zip", "print('not an archive');");
    testing::internal::CaptureStderr();
    SourceLoader* l = create_source_loader(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->getMainSource(), nullptr);
    delete l;
}

TEST(LocalLoader, RelativeNamesFollowTheLastLoadedFile) {
    TempDir dir;
    std::string main = dir.write("a/main.js", "print('main');");
    dir.write("a/lib/util.js", "var u = 2;");
    dir.write("a/lib/other.js", "var o = 3;");
    SourceLoader* l = create_source_loader(main.c_str());
    ASSERT_NE(dynamic_cast<LocalSourceLoader*>(l), nullptr);
    ASSERT_NE(l->getMainSource(), nullptr);
    EXPECT_EQ(textOf(l->getMainSource()), "print('main');");
    EXPECT_FALSE(l->getMainSource()->downloaded);

    char out[kResolvedPathSize];
    l->resolvePath("lib/util.js", out);
    EXPECT_EQ(std::string(out), dir.path() + "/a/lib/util.js");
    l->resolvePath("/etc/x.js", out);
    EXPECT_STREQ(out, "/etc/x.js");

    SourceCode* util = l->loadSource("lib/util.js");
    EXPECT_EQ(textOf(util), "var u = 2;");
    free_source_code(util);
    // load() moved the base directory to a/lib.
    l->resolvePath("other.js", out);
    EXPECT_EQ(std::string(out), dir.path() + "/a/lib/other.js");
    SourceCode* other = l->loadSource("other.js");
    EXPECT_EQ(textOf(other), "var o = 3;");
    free_source_code(other);

    EXPECT_EQ(l->loadSource(""), nullptr);
    EXPECT_EQ(l->loadSource(nullptr), nullptr);
    // A failed load leaves the base directory where it was.
    testing::internal::CaptureStderr();
    EXPECT_EQ(l->loadSource("missing.js"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "SourceCode* LocalSourceLoader::loadFile(char*) Error opening file [" + dir.path() +
                       "/a/lib/missing.js]: No such file or directory\n");
    l->resolvePath("x.js", out);
    EXPECT_EQ(std::string(out), dir.path() + "/a/lib/x.js");
    delete l;
}

TEST(LocalLoader, RelativeMainScriptGetsAnAbsoluteBase) {
    TempDir dir;
    dir.write("sub/main.js", "1;");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    SourceLoader* l = create_source_loader("sub/main.js");
    char out[kResolvedPathSize];
    l->resolvePath("child.js", out);
    EXPECT_EQ(std::string(out), dir.path() + "/sub/child.js");
    delete l;
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(LocalLoader, MissingFileAndEmptyFile) {
    TempDir dir;
    testing::internal::CaptureStderr();
    SourceLoader* l = create_source_loader((dir.path() + "/nope.js").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(l->getMainSource(), nullptr);
    EXPECT_EQ(err, "SourceCode* LocalSourceLoader::loadFile(char*) Error opening file [" + dir.path() +
                       "/nope.js]: No such file or directory\n");
    // Without a known base directory names stay as they are.
    char out[kResolvedPathSize];
    l->resolvePath("rel.js", out);
    EXPECT_STREQ(out, "rel.js");
    delete l;

    // A directory opens as a file but has no size to read.
    dir.write("adir/x.js", "1;");
    testing::internal::CaptureStderr();
    l = create_source_loader((dir.path() + "/adir").c_str());
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(l->getMainSource(), nullptr);
    EXPECT_EQ(err, "SourceCode* LocalSourceLoader::loadFile(char*) Error opening file: Is a directory\n");
    delete l;

    std::string empty = dir.write("empty.js", "");
    l = create_source_loader(empty.c_str());
    ASSERT_NE(l->getMainSource(), nullptr);
    EXPECT_EQ(l->getMainSource()->length, 0u);
    EXPECT_EQ(l->getMainSource()->text[0], '\0');
    delete l;

    // Bytes after a zero byte are part of the text.
    std::string withNul = dir.write("nul.js", std::string("ab\0cd", 5));
    l = create_source_loader(withNul.c_str());
    ASSERT_NE(l->getMainSource(), nullptr);
    EXPECT_EQ(l->getMainSource()->length, 5u);
    delete l;
}

TEST(LocalLoader, TooLongResolvedNameIsRefusedNotCut) {
    TempDir dir;
    std::string main = dir.write("main.js", "1;");
    SourceLoader* l = create_source_loader(main.c_str());
    const std::string base = main.substr(0, main.rfind('/') + 1);
    // The longest name that fits the buffer with its zero byte, and one more character.
    const std::string fits(kResolvedPathSize - 1 - base.size(), 'n');
    char out[kResolvedPathSize + 16];
    memset(out, 'Z', sizeof(out));
    EXPECT_TRUE(l->resolvePath(fits.c_str(), out));
    EXPECT_EQ(std::string(out), base + fits);
    for (const std::string& name : {fits + "n", std::string(6000, 'n')}) {
        memset(out, 'Z', sizeof(out));
        errno = 0;
        EXPECT_FALSE(l->resolvePath(name.c_str(), out));
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(out[0], '\0');
        EXPECT_EQ(out[kResolvedPathSize], 'Z');
        std::string resolved = "unchanged";
        EXPECT_FALSE(resolve_script_path(l, name.c_str(), &resolved));
        EXPECT_EQ(resolved, "unchanged");
        testing::internal::CaptureStderr();
        EXPECT_EQ(l->loadSource(name.c_str()), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("File name too long"), std::string::npos);
    }
    // Without a loader the name is used as given, under the same limit.
    std::string asGiven;
    EXPECT_TRUE(resolve_script_path(nullptr, "rel/x", &asGiven));
    EXPECT_EQ(asGiven, "rel/x");
    EXPECT_FALSE(resolve_script_path(nullptr, std::string(kResolvedPathSize, 'n').c_str(), &asGiven));
    delete l;
}

TEST(RedactUrl, CredentialsAreRemoved) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:secret@example.org/x.js", "http://example.org/x.js"},
        {"https://user:p%40ss@host:8080/a/b?c=d", "https://host:8080/a/b?c=d"},
        {"http://user@host/x", "http://host/x"},
        {"http://a:b@host", "http://host"},
        {"http://host/path@with/at.js", "http://host/path@with/at.js"},
        {"http://host?mail=a@b.c", "http://host?mail=a@b.c"},
        {"http://host#frag@x", "http://host#frag@x"},
        {"http://u:p@host?q=a@b", "http://host?q=a@b"},
        {"ftp://u:p@h/f", "ftp://h/f"},
        {"boot.js", "boot.js"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url(c.first), c.second) << c.first;
    EXPECT_EQ(redact_url(nullptr), "");
}

}  // namespace
