#include "sampledata/replacingfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace {

// The longest name a folder entry can have on the usual file systems.
constexpr size_t kNameMax = 255;
// Tries at a free temporary name before giving up.
constexpr int kNameTries = 100;

std::atomic<unsigned> g_serial{0};

// A temporary name for `base`: hidden, after the file it is for where that
// fits into one folder entry, with a part that no other writer uses.
std::string temp_name(const std::string& base) {
    const unsigned long long mark = (static_cast<unsigned long long>(getpid()) << 32) ^
                                    static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) *
                                        2654435761ull ^
                                    g_serial.fetch_add(1, std::memory_order_relaxed);
    const std::string tail = ".tmp" + std::to_string(mark % 1000000007ull);
    const std::string named = "." + base + tail;
    return named.size() <= kNameMax ? named : ".save" + tail;
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path) : m_path(std::move(path)) {}

ReplacingFile::~ReplacingFile() {
    discard();
    if (m_dir >= 0) ::close(m_dir);
}

int ReplacingFile::create() {
    std::string target = m_path;
    struct stat st;
    bool exists = lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return -1;
    if (exists && S_ISLNK(st.st_mode)) {
        // A link stays a link: the file it leads to is replaced. A link that
        // leads nowhere yet is written through, as an open would.
        std::unique_ptr<char, decltype(&free)> real(realpath(target.c_str(), nullptr), &free);
        if (!real) {
            m_inPlace = true;
            return -1;
        }
        target = real.get();
        exists = stat(target.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) return -1;
    }
    const size_t slash = target.rfind('/');
    m_base = slash == std::string::npos ? target : target.substr(slash + 1);
    // A file the writer may not write is not replaced either: its open in
    // place is refused as before.
    if ((exists && !S_ISREG(st.st_mode)) || m_base.empty() || m_base == "." || m_base == ".." ||
        (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)) {
        m_inPlace = true;
        return -1;
    }
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    m_dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0) return -1;
    int fd = -1;
    for (int i = 0; i < kNameTries && fd < 0; i++) {
        m_temp = temp_name(m_base);
        fd = openat(m_dir, m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int e = errno;
            m_temp.clear();
            errno = e;
            if (e != EEXIST) break;
        }
    }
    if (fd < 0) {
        // A folder that takes no new names may still hold a file that can be
        // written: that one is written in place.
        if (errno == EACCES || errno == EPERM || errno == EROFS) m_inPlace = true;
        return -1;
    }
    if (exists) {
        // The replacing file keeps the owner (where the writer may give it)
        // and the permissions of the one it replaces.
        struct stat mine;
        if (fstat(fd, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid))
            (void)!fchown(fd, st.st_uid, st.st_gid);
        (void)!fchmod(fd, st.st_mode & 07777);
    }
    return fd;
}

bool ReplacingFile::commit() {
    if (m_temp.empty()) {
        errno = EINVAL;
        return false;
    }
    if (renameat(m_dir, m_temp.c_str(), m_dir, m_base.c_str()) != 0) {
        const int e = errno;
        discard();
        errno = e;
        return false;
    }
    m_temp.clear();
    return true;
}

void ReplacingFile::discard() {
    if (m_temp.empty()) return;
    const int e = errno;
    unlinkat(m_dir, m_temp.c_str(), 0);
    m_temp.clear();
    errno = e;
}
