#include "sampledata/replacingfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The longest name a folder entry can have on the usual file systems.
constexpr size_t kNameMax = 255;
// Tries at a free temporary name before giving up.
constexpr int kNameTries = 100;
// Links followed on the way to a file before the name counts as a loop (as
// the kernel's own limit).
constexpr int kMaxLinks = 40;
// What a copy moves at a time.
constexpr size_t kCopyPiece = 1 << 20;

// ---- The temporary files of the saves in progress ----
//
// Entries in chunks that are never freed: the program's end walks them from
// a signal handler, without a lock. An entry is free, being filled by its
// save, creating (the save is making its file), ready (its file may exist),
// or taken by the end (which removed the file; the save leaves it be).
enum : int { kSlotFree = 0, kSlotFilling = 1, kSlotCreating = 2, kSlotReady = 3, kSlotTaken = 4 };
struct TempSlot {
    int state;
    int dir;
    pid_t thread;  // the thread that makes the file
    char name[kNameMax + 1];
};
constexpr int kSlotsPerChunk = 16;
struct TempChunk {
    TempSlot slots[kSlotsPerChunk];
    TempChunk* next;
};
TempChunk g_firstChunk{};
std::mutex g_growChunks;  // one thread at a time appends a chunk
int g_ending = 0;         // set once the program's end removes the temporary files
// How long the end waits for a save that is making its file (each waits for
// its own open to return, then removes the file itself).
constexpr int kEndWaitMs = 2000;

TempChunk* next_chunk(const TempChunk* c) { return __atomic_load_n(&c->next, __ATOMIC_ACQUIRE); }

TempSlot* claim_in(TempChunk* c) {
    for (TempSlot& s : c->slots) {
        int expected = kSlotFree;
        if (__atomic_compare_exchange_n(&s.state, &expected, kSlotFilling, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED))
            return &s;
    }
    return nullptr;
}

// A free entry, being filled; null when no memory is left.
TempSlot* claim_slot() {
    for (TempChunk* c = &g_firstChunk; c; c = next_chunk(c))
        if (TempSlot* s = claim_in(c)) return s;
    std::lock_guard<std::mutex> lock(g_growChunks);
    TempChunk* last = &g_firstChunk;
    for (TempChunk* c = next_chunk(last); c; c = next_chunk(c)) {
        if (TempSlot* s = claim_in(c)) return s;
        last = c;
    }
    TempChunk* added = new (std::nothrow) TempChunk{};
    if (!added) return nullptr;
    added->slots[0].state = kSlotFilling;
    __atomic_store_n(&last->next, added, __ATOMIC_RELEASE);
    return &added->slots[0];
}

pid_t this_thread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Makes the temporary file `name` in the folder dir, filed for the program's
// end from before it exists until it is renamed or removed (unfile_temp).
// Answers its descriptor (-1, errno set, when it could not be made; ECANCELED
// once the program is ending) and the entry, null when none was made.
int create_temp(int dir, const std::string& name, TempSlot** entry) {
    TempSlot* s = claim_slot();
    *entry = s;
    if (s) {
        s->dir = dir;
        // Atomic: the end reads it while the entry may be filled again.
        __atomic_store_n(&s->thread, this_thread(), __ATOMIC_RELAXED);
        memcpy(s->name, name.c_str(), name.size() + 1);
        __atomic_store_n(&s->state, kSlotCreating, __ATOMIC_SEQ_CST);
    }
    int fd = -1;
    if (!__atomic_load_n(&g_ending, __ATOMIC_SEQ_CST))
        fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    else
        errno = ECANCELED;
    // The end may have looked while the file was being made: it waits for
    // this step, where the save sees the end and removes its file itself.
    if (__atomic_load_n(&g_ending, __ATOMIC_SEQ_CST)) {
        if (fd >= 0) {
            ::close(fd);
            unlinkat(dir, name.c_str(), 0);
            fd = -1;
        }
        errno = ECANCELED;
    }
    if (s) __atomic_store_n(&s->state, fd >= 0 ? kSlotReady : kSlotFree, __ATOMIC_SEQ_CST);
    if (fd < 0) *entry = nullptr;
    return fd;
}

// Gives the entry back; false when the program's end took it (then its
// folder must stay open until the process is gone).
bool unfile_temp(TempSlot* s) {
    if (!s) return true;
    int expected = kSlotReady;
    return __atomic_compare_exchange_n(&s->state, &expected, kSlotFree, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_RELAXED);
}

unsigned g_serial = 0;

// A temporary name for `base`, that says whose it is: hidden, the file's own
// name (cut where it would not fit into one folder entry, at a character's
// start), the program, its process id and a serial number of this process.
std::string temp_name(const std::string& base) {
    const std::string tail = ".orvantis-" + std::to_string(getpid()) + "-" +
                             std::to_string(__atomic_fetch_add(&g_serial, 1u, __ATOMIC_RELAXED)) + ".tmp";
    size_t keep = std::min(base.size(), kNameMax - 1 - tail.size());
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) keep--;
    return "." + base.substr(0, keep) + tail;
}

// ---- Where a name leads ----

struct Way {
    std::string target;   // the file, absolute, links followed; through /proc: the way as spelt from there
    bool proc = false;    // the way leads through /proc
    bool exists = false;
    bool linked = false;  // the last name on the way was a link
    struct stat st {};
};

void push_parts(const std::string& path, std::vector<std::string>* todo) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo->push_back(*it);
}

// Follows the name one folder entry at a time, as the kernel would, and
// stops where it enters /proc (whose links are no names of files). False,
// errno set, where the way breaks before its last name.
bool follow(const std::string& path, Way* w) {
    std::string done;
    if (path[0] != '/') {
        std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
        if (!cwd) return false;
        done = cwd.get();
        if (done == "/") done.clear();
    }
    std::vector<std::string> todo;
    push_parts(path, &todo);
    int links = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            const size_t slash = done.rfind('/');
            done.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        const std::string next = done + "/" + part;
        if (next == "/proc" || next.compare(0, 6, "/proc/") == 0) {
            w->proc = true;
            w->target = next;
            while (!todo.empty()) {
                w->target += "/" + todo.back();
                todo.pop_back();
            }
            return true;
        }
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT || !todo.empty()) return false;
            w->target = next;
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return false;
            }
            std::vector<char> link(PATH_MAX + 1);
            const ssize_t n = readlink(next.c_str(), link.data(), link.size() - 1);
            if (n <= 0) {
                if (n == 0) errno = ENOENT;
                return false;
            }
            w->linked = todo.empty();
            const std::string to(link.data(), static_cast<size_t>(n));
            if (to[0] == '/') done.clear();
            push_parts(to, &todo);
            continue;
        }
        if (!todo.empty() && !S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        done = next;
        if (todo.empty()) {
            w->linked = false;
            w->target = done;
            w->exists = true;
            w->st = st;
            return true;
        }
    }
    // The way ends at a folder ("/", "x/..").
    w->target = done.empty() ? "/" : done;
    w->exists = lstat(w->target.c_str(), &w->st) == 0;
    return true;
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The standard stream (1, 2) that a way through /proc names as one of this
// process's descriptors; -1 for any other.
int stream_in_proc(const std::string& way) {
    std::vector<std::string> parts;
    push_parts(way, &parts);
    std::reverse(parts.begin(), parts.end());
    size_t i = 1;  // after "proc"
    if (parts.size() < 4 || parts[0] != "proc") return -1;
    if (parts[i] == "self" || parts[i] == "thread-self") {
        i++;
    } else if (all_digits(parts[i]) && parts[i] == std::to_string(getpid())) {
        i++;
        if (i + 1 < parts.size() && parts[i] == "task" && all_digits(parts[i + 1])) i += 2;
    } else {
        return -1;
    }
    if (i + 2 != parts.size() || parts[i] != "fd") return -1;
    const std::string& fd = parts[i + 1];
    return fd == "1" ? 1 : fd == "2" ? 2 : -1;
}

// ---- What a replacing file must carry over ----

bool mount_root(const std::string& path) {
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0) return false;
    return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// The names of the extended attributes (null-separated); false, errno set,
// when they cannot be listed (a file system without them has none).
bool list_xattrs(const std::function<ssize_t(char*, size_t)>& list, std::vector<char>* names) {
    for (int i = 0; i < 8; i++) {
        ssize_t n = list(nullptr, 0);
        if (n < 0) {
            if (errno == ENOTSUP) {
                names->clear();
                return true;
            }
            return false;
        }
        names->resize(static_cast<size_t>(n));
        if (n == 0) return true;
        n = list(names->data(), names->size());
        if (n >= 0) {
            names->resize(static_cast<size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    errno = EAGAIN;
    return false;
}

// Gives the new file (to) the extended attributes of the file `from`, and
// none it got of its own (a folder's default ACL). False when one cannot be
// carried over.
bool copy_xattrs(const std::string& from, int to) {
    std::vector<char> names, own;
    if (!list_xattrs([&](char* b, size_t n) { return llistxattr(from.c_str(), b, n); }, &names) ||
        !list_xattrs([&](char* b, size_t n) { return flistxattr(to, b, n); }, &own))
        return false;
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += strlen(&names[at]) + 1) {
        const char* name = &names[at];
        ssize_t n = -1;
        for (int i = 0; i < 8; i++) {
            n = lgetxattr(from.c_str(), name, nullptr, 0);
            if (n < 0) break;
            value.resize(static_cast<size_t>(n) + 1);
            n = lgetxattr(from.c_str(), name, value.data(), value.size());
            if (n >= 0 || errno != ERANGE) break;
        }
        // One that is gone meanwhile went with a file that another save replaced.
        if (n < 0 && errno == ENODATA) continue;
        if (n < 0 || fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0) != 0) return false;
    }
    for (size_t at = 0; at < own.size(); at += strlen(&own[at]) + 1) {
        const char* name = &own[at];
        bool kept = false;
        for (size_t i = 0; i < names.size() && !kept; i += strlen(&names[i]) + 1) kept = strcmp(&names[i], name) == 0;
        if (!kept && fremovexattr(to, name) != 0) return false;
    }
    return true;
}

// An unnamed file for what goes to a stream: on disk where the temporary
// folder has room for one, else in memory. It is gone with its last
// descriptor, whatever ends the program.
int make_spool() {
    const char* env = getenv("TMPDIR");
    for (const char* dir : {env, "/tmp"}) {
        if (!dir || !*dir) continue;
        const int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    return memfd_create("orvantis-save", MFD_CLOEXEC);
}

FILE* stream_file(int stream) { return stream == 2 ? stderr : stdout; }

// Writes to the stream, whose lock the caller holds.
bool stream_write(FILE* f, const char* data, size_t size) {
    clearerr(f);
    errno = 0;
    const size_t n = fwrite(data, 1, size, f);
    const int err = errno;
    if (fflush(f) != 0 || n != size) {
        if (errno == 0) errno = err != 0 ? err : EIO;
        return false;
    }
    return true;
}

// Copies what fd holds from its start to out, which is open for writing.
bool copy_all(int in, int out) {
    off_t at = 0;
    for (;;) {
        const ssize_t n = copy_file_range(in, &at, out, nullptr, kCopyPiece, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (at != 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) return false;
        break;
    }
    std::vector<char> piece(kCopyPiece);
    for (;;) {
        const ssize_t n = pread(in, piece.data(), piece.size(), at);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, piece.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return false;
            }
            done += w;
        }
        at += n;
    }
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path) : m_path(std::move(path)) {}

ReplacingFile::~ReplacingFile() {
    discard();
    if (m_dir >= 0) ::close(m_dir);
    if (m_spool >= 0) ::close(m_spool);
}

int ReplacingFile::create() {
    // A name that ends in a slash names a folder: its open says so.
    if (m_path.empty() || m_path.back() == '/') {
        m_inPlace = true;
        return -1;
    }
    Way way;
    if (!follow(m_path, &way)) return -1;
    // A file that had no name any more when it was looked at was replaced
    // meanwhile (by another save): the name's new file is looked at.
    for (int i = 0; i < kNameTries && way.exists && way.st.st_nlink == 0; i++) {
        way = Way();
        if (!follow(m_path, &way)) return -1;
    }
    if (way.proc) {
        // A descriptor's link names no file that could be replaced: it is
        // written in place, and the program's own output through its stream.
        m_stream = stream_in_proc(way.target);
        if (m_stream < 0) {
            m_inPlace = true;
            return -1;
        }
        if (fcntl(m_stream, F_GETFD) < 0) return -1;
        m_spool = make_spool();
        if (m_spool < 0) return -1;
        return fcntl(m_spool, F_DUPFD_CLOEXEC, 0);
    }
    m_target = way.target;
    const struct stat& st = way.st;
    const bool exists = way.exists;
    const size_t slash = m_target.rfind('/');
    m_base = m_target.substr(slash + 1);
    // A link that leads nowhere yet is written through, as an open would. A
    // file that anything else would see changed by a new one is written in
    // place, as is one the writer may not write (its open is refused then).
    if ((!exists && way.linked) || m_base.empty() ||
        (exists && (!S_ISREG(st.st_mode) || st.st_nlink != 1 ||
                    faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0 || mount_root(m_target)))) {
        m_inPlace = true;
        return -1;
    }
    const std::string folder = slash == 0 ? "/" : m_target.substr(0, slash);
    m_dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0) return -1;
    int fd = -1;
    for (int i = 0; i < kNameTries && fd < 0; i++) {
        m_temp = temp_name(m_base);
        TempSlot* entry = nullptr;
        fd = create_temp(m_dir, m_temp, &entry);
        m_slot = entry;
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
        // Replaced only where the new file keeps the old one's owner and
        // group (the writer owns it or may give it away), permissions and
        // extended attributes; any other file is written in place.
        struct stat mine;
        bool same = fstat(fd, &mine) == 0;
        if (same && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid))
            same = fchown(fd, st.st_uid, st.st_gid) == 0;
        same = same && fchmod(fd, st.st_mode & 07777) == 0 && copy_xattrs(m_target, fd);
        if (!same) {
            ::close(fd);
            discard();
            m_inPlace = true;
            return -1;
        }
    }
    return fd;
}

bool ReplacingFile::commit() {
    if (m_stream >= 0) return sendToStream();
    if (m_temp.empty()) {
        errno = EINVAL;
        return false;
    }
    if (renameat(m_dir, m_temp.c_str(), m_dir, m_base.c_str()) != 0) {
        // A folder or a mount that refuses the rename (a sticky folder,
        // a file mounted on its own, another file system under the name)
        // still lets the file be written in place.
        if (errno == EPERM || errno == EBUSY || errno == EXDEV) return copyInPlace();
        const int e = errno;
        discard();
        errno = e;
        return false;
    }
    m_temp.clear();
    if (!unfile_temp(static_cast<TempSlot*>(m_slot))) m_dir = -1;
    m_slot = nullptr;
    return true;
}

bool ReplacingFile::copyInPlace() {
    m_copied = true;
    const int in = openat(m_dir, m_temp.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : ::open(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = out >= 0 && copy_all(in, out);
    int e = errno;
    if (out >= 0) {
        if (ok && fsync(out) != 0 && errno != EINVAL && errno != EROFS) {
            ok = false;
            e = errno;
        }
        if (::close(out) != 0 && ok) {
            ok = false;
            e = errno;
        }
    }
    if (in >= 0) ::close(in);
    discard();
    errno = e;
    return ok;
}

bool ReplacingFile::sendToStream() {
    FILE* f = stream_file(m_stream);
    std::vector<char> piece(kCopyPiece);
    flockfile(f);
    fflush(f);
    bool ok = true;
    int e = 0;
    for (off_t at = 0; ok;) {
        const ssize_t n = pread(m_spool, piece.data(), piece.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            e = errno;
            break;
        }
        ok = stream_write(f, piece.data(), static_cast<size_t>(n));
        e = errno;
        at += n;
    }
    funlockfile(f);
    errno = e;
    return ok;
}

int ReplacingFile::streamOf(const std::string& path) {
    if (path.empty()) return -1;
    Way way;
    if (!follow(path, &way) || !way.proc) return -1;
    return stream_in_proc(way.target);
}

bool ReplacingFile::writeToStream(int stream, const char* data, size_t size) {
    if (fcntl(stream, F_GETFD) < 0) return false;
    FILE* f = stream_file(stream);
    flockfile(f);
    fflush(f);
    const bool ok = stream_write(f, data, size);
    const int e = errno;
    funlockfile(f);
    errno = e;
    return ok;
}

void ReplacingFile::removeTemporaries() {
    const int saved = errno;
    // Flagged before the entries are read; a save files its entry before it
    // makes its file and reads the flag after: either the end sees the file
    // or the save removes it itself, and the end waits for that step.
    __atomic_store_n(&g_ending, 1, __ATOMIC_SEQ_CST);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    const pid_t self = this_thread();
    int waited = 0;
    for (TempChunk* c = &g_firstChunk; c; c = next_chunk(c)) {
        for (TempSlot& s : c->slots) {
            for (;;) {
                int state = __atomic_load_n(&s.state, __ATOMIC_SEQ_CST);
                if (state != kSlotCreating && state != kSlotReady) break;
                // A save making its file on another thread is waited for: it
                // sees the end and removes the file itself. This thread's own
                // save, interrupted there, never goes on.
                const pid_t maker = __atomic_load_n(&s.thread, __ATOMIC_RELAXED);
                if (state == kSlotCreating && maker != self && waited < kEndWaitMs) {
                    struct timespec ms = {0, 1000000};
                    nanosleep(&ms, nullptr);
                    waited++;
                    continue;
                }
                if (__atomic_compare_exchange_n(&s.state, &state, kSlotTaken, false, __ATOMIC_SEQ_CST,
                                                __ATOMIC_RELAXED)) {
                    unlinkat(s.dir, s.name, 0);
                    break;
                }
            }
        }
    }
    errno = saved;
}

void ReplacingFile::discard() {
    if (m_temp.empty()) return;
    const int e = errno;
    unlinkat(m_dir, m_temp.c_str(), 0);
    m_temp.clear();
    if (!unfile_temp(static_cast<TempSlot*>(m_slot))) m_dir = -1;
    m_slot = nullptr;
    errno = e;
}
