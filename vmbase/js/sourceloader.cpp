/*
 * Loads script text from a local file, an HTTP download or an archive entry into malloc'ed
 * SourceCode records. create_source_loader picks the loader from a suffix found in the upper-cased
 * name. Each loader's constructor loads the main script. loadSource then fetches further scripts:
 * the local loader resolves names against the main file's real directory, and the archive loader
 * finds them by entry name in a new pass over the archive. Failures are printed and give null.
 */
#include "js/sourceloader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/diag.h"
#include "js/sandbox.h"
#include "js/vmsystem.h"
#include "sampledata/stoppableopen.h"

// Takes ownership of text: when the record cannot be allocated the text is freed here, so callers
// must not free it after this call.
SourceCode* new_source_code(const char* name, char* text, size_t length, bool downloaded) {
    SourceCode* c = static_cast<SourceCode*>(calloc(1, sizeof(SourceCode)));
    if (!c) {
        free(text);
        return nullptr;
    }
    c->name = strdup(name ? name : "");
    c->text = text;
    c->length = length;
    c->downloaded = downloaded;
    return c;
}

void free_source_code(SourceCode* c) {
    if (!c) return;
    free(c->name);
    free(c->text);
    free(c);
}

// ---- opening ----------------------------------------------------------------

namespace {

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens a script file; prints why it cannot be read and answers null.
FilePtr open_script_file(const char* name, const char* sig) {
    bool notRegular = false;
    // notRegular picks the first of the messages below.
    int fd = open_regular_file(name, &notRegular);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (f) return FilePtr(f);
    // errno is saved first because close may change it.
    int err = errno;
    // fdopen failed on an open descriptor that no FILE owns yet, so it is closed here.
    if (fd >= 0) close(fd);
    if (notRegular) {
        fprintf(stderr, "%s Error opening file [%s]: not a regular file\n", sig, redact_url(name).c_str());
    } else if (err == EISDIR) {
        fprintf(stderr, "%s Error opening file: %s\n", sig, strerror(err));
    } else {
        // The name may be a URL whose download failed.
        fprintf(stderr, "%s Error opening file [%s]: %s\n", sig, redact_url(name).c_str(), strerror(err));
    }
    fflush(stderr);
    return nullptr;
}

// The whole text of an open file, zero-terminated (malloc'ed), its length in
// `length`; prints why it cannot be read and answers null.
char* read_whole_file(FILE* f, const char* sig, size_t* length) {
    long size = -1;
    // The size comes from seeking to the end, so a stream that cannot seek or report its position
    // is refused.
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        diag_err("%s Error opening file: %s\n", sig, strerror(errno));
        return nullptr;
    }
    // One extra zeroed byte ends the text, and the unique_ptr frees the buffer on each early
    // return.
    std::unique_ptr<char, void (*)(void*)> buf(static_cast<char*>(calloc(static_cast<size_t>(size) + 1, 1)), free);
    size_t got = buf ? fread(buf.get(), 1, static_cast<size_t>(size), f) : 0;
    if (!buf || got < static_cast<size_t>(size)) {
        // A short read with no stream error is reported as EIO, for example a file that shrank
        // after ftell; a failed allocation is reported as ENOMEM.
        int err = buf ? (ferror(f) ? errno : EIO) : ENOMEM;
        diag_err("%s Error opening file: %s\n", sig, strerror(err));
        return nullptr;
    }
    *length = got;
    return buf.release();
}

}  // namespace

// ---- base -----------------------------------------------------------------

SourceLoader::SourceLoader(const char* path) : m_path(path ? strdup(path) : nullptr) {}

SourceLoader::~SourceLoader() {
    free_source_code(m_main);
    free(m_path);
}

// ---- local files and downloads ----------------------------------------------

LocalSourceLoader::LocalSourceLoader(const char* name) : SourceLoader(name) {
    // Stays empty until a file loads; m_hasBaseDir is false until then, so names are resolved
    // unchanged.
    m_baseDir[0] = '\0';
    if (name) m_main = loadFile(const_cast<char*>(name));
}

LocalSourceLoader::~LocalSourceLoader() = default;

SourceCode* LocalSourceLoader::loadFile(const char* name) {
    static const char* sig = "SourceCode* LocalSourceLoader::loadFile(char*)";
    if (!name) return nullptr;
    if (isCached(name)) return getCached(name);
    // The download is tried first; when it gives no body, the name falls through to be opened as a
    // file, whose failure is then printed.
    if (is_web_address(name)) {
        long length = 0;
        char* body = VMSystem::instance().performHTTPRequest(name, nullptr, 2, &length);
        if (body) {
            // The length is taken with strlen, so a downloaded body ends at its first zero byte.
            SourceCode* code = new_source_code(name, body, strlen(body), true);
            if (code) onSourceLoaded(code);
            return code;
        }
    }
    FilePtr f = open_script_file(name, sig);
    if (!f) return nullptr;
    size_t length = 0;
    char* text = read_whole_file(f.get(), sig, &length);
    if (!text) return nullptr;
    // Only a file that loads sets the base directory; downloads leave it as it was.
    rememberBaseDir(name);
    SourceCode* code = new_source_code(name, text, length, false);
    if (code) onSourceLoaded(code);
    return code;
}

// The directory of the file, which relative names of its includes start from.
void LocalSourceLoader::rememberBaseDir(const char* name) {
    char resolved[PATH_MAX];
    // realpath resolves links and relative parts: /opt/s/main.js gives /opt/s, and /main.js, whose
    // only slash is the first byte, gives "/".
    if (realpath(name, resolved)) {
        char* slash = strrchr(resolved, '/');
        if (slash == resolved) {
            m_baseDir[0] = '/';
            m_baseDir[1] = '\0';
        } else if (slash) {
            *slash = '\0';
            snprintf(m_baseDir, sizeof(m_baseDir), "%s", resolved);
        } else {
            snprintf(m_baseDir, sizeof(m_baseDir), "%s", resolved);
        }
        m_hasBaseDir = true;
    } else {
        // When realpath fails, later relative names are used as given.
        m_baseDir[0] = '\0';
        m_hasBaseDir = false;
    }
}

namespace {

// Writes prefix and name into out (kResolvedPathSize bytes), or leaves out
// empty and answers false (ENAMETOOLONG) when they do not fit.
bool join_path(const char* prefix, const char* name, char* out) {
    // snprintf returns the length it would have written, so a 4097-character result, which needs
    // 4098 bytes with its zero, is refused rather than cut.
    const int n = snprintf(out, kResolvedPathSize, "%s%s", prefix, name);
    if (n < 0 || static_cast<size_t>(n) >= kResolvedPathSize) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

}  // namespace

bool resolve_script_path(SourceLoader* loader, const char* name, std::string* out) {
    char buf[kResolvedPathSize];
    // Without a loader the name only passes the length check; a null name becomes empty.
    const bool ok = loader ? loader->resolvePath(name, buf) : join_path("", name ? name : "", buf);
    if (ok) *out = buf;
    return ok;
}

bool LocalSourceLoader::resolvePath(const char* name, char* out) {
    // A null name gives an empty result and success.
    if (!name) {
        out[0] = '\0';
        return true;
    }
    if (name[0] == '/' || !m_hasBaseDir) return join_path("", name, out);
    // The base directory "/" needs no second separator.
    if (strcmp(m_baseDir, "/") == 0) return join_path("/", name, out);
    // With base /opt/s, the name lib/a.js becomes /opt/s/lib/a.js.
    const std::string prefix = std::string(m_baseDir) + "/";
    return join_path(prefix.c_str(), name, out);
}

SourceCode* LocalSourceLoader::loadSource(const char* name) {
    // Null and empty names load nothing.
    if (!name || !*name) return nullptr;
    char full[kResolvedPathSize];
    if (!resolvePath(name, full)) {
        // The message carries loadFile's signature, the same one loadFile's own messages use.
        diag_err("%s Error opening file: %s\n", "SourceCode* LocalSourceLoader::loadFile(char*)", strerror(errno));
        return nullptr;
    }
    // The resolved name becomes the record's name.
    return loadFile(full);
}

// ---- archives ---------------------------------------------------------------

ArchiveSourceLoader::ArchiveSourceLoader(const char* name) : SourceLoader(name) {
    if (!name) return;
    if (is_web_address(name)) {
        long length = 0;
        m_download = VMSystem::instance().performHTTPRequest(name, nullptr, 2, &length);
        m_downloadLength = m_download ? length : 0;
        // A failed or empty download leaves no main script; a plain name goes straight to the
        // file.
        if (m_downloadLength <= 0) return;
    }
    int fd = -1;
    // This first open only checks that the archive can be read: the reader is freed at once and
    // readEntry opens its own, so m_archive stays null.
    m_archive = openReader(&fd);
    if (!m_archive) return;
    archive_read_free(m_archive);
    m_archive = nullptr;
    if (fd >= 0) close(fd);
    // The main script is the entry named exactly boot.js.
    m_main = readEntry("boot.js");
}

ArchiveSourceLoader::~ArchiveSourceLoader() {
    if (m_archive) archive_read_free(m_archive);
    free(m_download);
}

struct archive* ArchiveSourceLoader::openReader(int* fd) {
    *fd = -1;
    if (!m_download) {
        bool notRegular = false;
        *fd = m_path ? open_regular_file(m_path, &notRegular) : -1;
        if (*fd < 0) return nullptr;
    }
    struct archive* a = archive_read_new();
    int rc = ARCHIVE_FATAL;
    if (a) {
        archive_read_support_filter_all(a);
        archive_read_support_format_all(a);
        if (m_download)
            rc = archive_read_open_memory(a, m_download, static_cast<size_t>(m_downloadLength));
        else
            rc = archive_read_open_fd(a, *fd, 10240);
    }
    // A warning still gives a usable reader. On failure the reader and the descriptor are released
    // here, so the caller has nothing to close.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
        if (a) archive_read_free(a);
        if (*fd >= 0) close(*fd);
        *fd = -1;
        return nullptr;
    }
    return a;
}

SourceCode* ArchiveSourceLoader::readEntry(const char* entryName) {
    static const char* sig = "SourceCode* ArchiveSourceLoader::readEntry(char*)";
    if (!entryName) return nullptr;
    int fd = -1;
    struct archive* a = openReader(&fd);
    if (!a) return nullptr;
    // The reader and the descriptor it reads (libarchive leaves it open) go together.
    struct ReaderGuard {
        struct archive* a;
        int fd;
        ~ReaderGuard() {
            archive_read_free(a);
            if (fd >= 0) close(fd);
        }
    } guard{a, fd};
    struct archive_entry* entry;
    // A warning (for example a name that the C locale cannot convert) still
    // gives a usable header: only errors end the scan.
    int rc;
    while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        const char* path = archive_entry_pathname(entry);
        int64_t size = archive_entry_size(entry);
        // Only regular entries with exactly this stored name and a nonzero size count; an empty
        // match is skipped and the scan goes on.
        if (archive_entry_filetype(entry) == AE_IFREG && path && strcmp(path, entryName) == 0 && size > 0) {
            SourceCode* code = nullptr;
            // No heap could hold a larger script; the header alone is not
            // believed either: the text grows with the data that really comes.
            if (static_cast<uint64_t>(size) > kSandboxBudget) {
                diag_err("%s Error reading entry [%s]: %lld bytes, more than the %llu bytes of a task heap\n",
                         sig, entryName, static_cast<long long>(size), static_cast<unsigned long long>(kSandboxBudget));
            } else {
                code = readEntryData(a, entryName, static_cast<size_t>(size));
            }
            return code;
        }
        // The data is skipped to reach the next header.
        archive_read_data_skip(a);
    }
    // Reached when the name is absent or a header read fails.
    return nullptr;
}

SourceCode* ArchiveSourceLoader::readEntryData(struct archive* a, const char* entryName, size_t size) {
    constexpr size_t kFirstPiece = 64 * 1024;
    // The buffer starts at no more than 64 KiB, so a large size in the header allocates nothing
    // until data arrives.
    size_t capacity = size < kFirstPiece ? size : kFirstPiece;
    char* buf = static_cast<char*>(malloc(capacity + 1));
    if (!buf) return nullptr;
    size_t filled = 0;
    const void* block;
    size_t blockSize;
    la_int64_t offset;
    int rc;
    while ((rc = archive_read_data_block(a, &block, &blockSize, &offset)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        // Blocks that start outside 0..size are dropped, so the text never grows past the size in
        // the header.
        if (offset < 0 || static_cast<uint64_t>(offset) >= size) continue;
        size_t at = static_cast<size_t>(offset);
        // A block that runs past size is clipped to what still fits.
        size_t n = blockSize < size - at ? blockSize : size - at;
        if (at + n > capacity) {
            size_t grown = capacity;
            while (grown < at + n) grown = grown > size / 2 ? size : grown * 2;
            // The extra byte is kept for the terminating zero.
            char* bigger = static_cast<char*>(realloc(buf, grown + 1));
            // When realloc fails the old buffer is still live and is freed here.
            if (!bigger) {
                free(buf);
                return nullptr;
            }
            buf = bigger;
            capacity = grown;
        }
        // A sparse entry leaves holes between its pieces: they read as zeros.
        if (at > filled) memset(buf + filled, 0, at - filled);
        memcpy(buf + at, block, n);
        // filled is the furthest end written so far, since blocks may arrive out of order.
        if (at + n > filled) filled = at + n;
    }
    // filled never exceeds capacity, and the buffer holds capacity + 1 bytes, so the zero always
    // fits.
    buf[filled] = '\0';
    // The entry counts as downloaded when the archive itself came from the network.
    return new_source_code(entryName, buf, filled, m_download != nullptr);
}

// Each further script reads the archive again from the start.
SourceCode* ArchiveSourceLoader::loadSource(const char* name) { return readEntry(name); }

// Entry names are used as given; only the length is checked.
bool ArchiveSourceLoader::resolvePath(const char* name, char* out) { return join_path("", name ? name : "", out); }

// ---- choice -------------------------------------------------------------------

SourceLoader* create_source_loader(const char* name) {
    if (!name) return nullptr;
    // Only the first 1023 characters are upper-cased and searched.
    char upper[1024];
    size_t i = 0;
    for (; i < 1023 && name[i]; i++) upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    upper[i] = '\0';
    static const char* suffixes[] = {".ZIP", ".TAR", ".RAR", ".GZ", ".BZ", ".ISO", ".AR"};
    for (const char* s : suffixes) {
        // The suffix may appear anywhere in the name: "my.zipper.js" upper-cases to
        // "MY.ZIPPER.JS", which holds ".ZIP", so it also gets the archive loader.
        if (strstr(upper, s)) return new ArchiveSourceLoader(name);
    }
    return new LocalSourceLoader(name);
}
