#include "plugins/sharedobjectfile.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace plugin_loader {

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "no ELF machine number for this architecture"
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

// Reads exactly `size` bytes at `offset`; false on an error or a short read.
bool readAt(int fd, void* buf, size_t size, off_t offset) {
    char* p = static_cast<char*>(buf);
    while (size > 0) {
        const ssize_t r = ::pread(fd, p, size, offset);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        size -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

// Whether [offset, offset + size) lies inside a file of `fileSize` bytes.
bool inside(uint64_t offset, uint64_t size, uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

// The reason the open file is no whole shared object of this machine, or
// null when it is one. *other is set for a file of another ELF class or
// machine, which the loader passes over in its search; it stops at the other
// faults, in the order the loader looks at them.
const char* refusal(int fd, uint64_t fileSize, bool* other) {
    *other = false;
    Elf64_Ehdr eh;
    // The class lies within the first bytes, before the header of either class ends.
    if (fileSize < EI_NIDENT || !readAt(fd, &eh, EI_NIDENT, 0)) return "file too short for an ELF header";
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (eh.e_ident[EI_CLASS] != ELFCLASS64) {
        *other = true;
        return "not a 64-bit ELF file";
    }
    if (fileSize < sizeof(eh) || !readAt(fd, &eh, sizeof(eh), 0)) return "file too short for an ELF header";
    if (eh.e_ident[EI_DATA] != kByteOrder) return "ELF file of another byte order";
    if (eh.e_machine != kMachine) {
        *other = true;
        return "ELF file for another machine";
    }
    if (eh.e_type != ET_DYN) return "not an ELF shared object";
    if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Elf64_Phdr)) return "no program header table";
    const uint64_t tableBytes = uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr);
    if (!inside(eh.e_phoff, tableBytes, fileSize)) return "program header table beyond the end of the file";
    // At most 65535 entries of 56 bytes: 3.5 MiB, and only as much as the
    // file holds.
    std::vector<Elf64_Phdr> table(eh.e_phnum);
    if (!readAt(fd, table.data(), tableBytes, static_cast<off_t>(eh.e_phoff)))
        return "program header table beyond the end of the file";
    for (const Elf64_Phdr& ph : table) {
        if (ph.p_type == PT_LOAD && !inside(ph.p_offset, ph.p_filesz, fileSize))
            return "loadable segment beyond the end of the file";
    }
    return nullptr;
}

// LD_LIBRARY_PATH as the loader read it when the process started: the
// loader never reads it again, whatever the process sets later.
const std::string kStartupLibraryPath = [] {
    const char* value = ::getenv("LD_LIBRARY_PATH");
    return std::string(value ? value : "");
}();

// What a look at one file found.
enum class Look { Missing, PassedOver, Whole, Refused };

// Looks at `path` as the loader would open it: a name that does not exist,
// or a regular file that cannot be opened, is missing (the loader passes it
// by; *err is set); a file of another ELF class or machine is passed over
// too; any other file is refused unless it is a whole shared object, which is
// left open in *fd.
Look lookAt(const std::string& path, int* fd, int* err, std::string* why) {
    *fd = -1;
    // stat first: a FIFO is not even opened.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        *err = errno;
        return Look::Missing;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return Look::Refused;
    }
    // Without blocking, should it have become a FIFO since.
    const int f = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) {
        *err = errno;
        return Look::Missing;
    }
    bool other = false;
    const char* reason = nullptr;
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode))
        reason = "not a regular file";
    else
        reason = refusal(f, static_cast<uint64_t>(st.st_size), &other);
    if (!reason) {
        *fd = f;
        return Look::Whole;
    }
    ::close(f);
    *why = reason;
    return other ? Look::PassedOver : Look::Refused;
}

// A mapped file as /proc/self/maps names it. Every mapping of one file is
// named alike there, whatever its file system (stat's device can differ
// from it, as on btrfs).
struct MappedFile {
    unsigned long long device = 0, inode = 0;
    bool operator==(const MappedFile& o) const { return device == o.device && inode == o.inode; }
};

// The file of the mapping that holds `address`; false when none does or the
// mapping is no file's.
bool mappedFileAt(uintptr_t address, MappedFile* found) {
    FILE* maps = ::fopen("/proc/self/maps", "re");
    if (!maps) return false;
    char* line = nullptr;
    size_t capacity = 0;
    bool ok = false;
    while (::getline(&line, &capacity, maps) > 0) {
        unsigned long start = 0, end = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (sscanf(line, "%lx-%lx %*s %*x %x:%x %llu", &start, &end, &major, &minor, &inode) != 5) continue;
        if (address < start || address >= end) continue;
        ok = inode != 0;
        found->device = (static_cast<unsigned long long>(major) << 32) | minor;
        found->inode = inode;
        break;
    }
    ::free(line);
    ::fclose(maps);
    return ok;
}

// The file of an open descriptor as a mapping of it is named. The page is
// mapped and not touched.
bool mappedFileOf(int fd, MappedFile* found) {
    const long page = ::sysconf(_SC_PAGESIZE);
    void* at = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return false;
    const bool ok = mappedFileAt(reinterpret_cast<uintptr_t>(at), found);
    ::munmap(at, static_cast<size_t>(page));
    return ok;
}

// The dynamic sections of the libraries the loader holds by `name`.
std::vector<uintptr_t> dynamicSectionsNamed(const std::string& name) {
    struct Search {
        const std::string* name;
        std::vector<uintptr_t> found;
    } search{&name, {}};
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            Search* s = static_cast<Search*>(data);
            if (!info->dlpi_name || *s->name != info->dlpi_name) return 0;
            for (size_t i = 0; i < info->dlpi_phnum; i++)
                if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
                    s->found.push_back(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            return 0;
        },
        &search);
    return search.found;
}

// The signal that ends a loader's open that waits, and whether its handler
// is ours: a handler that does nothing, without SA_RESTART, so that the open
// it interrupts fails with EINTR. A signal someone else handles is left alone.
const int kWakeSignal = SIGRTMAX - 1;
void ignore_wake(int) {}
// Installed at the first load that is watched.
bool wakeInstalled() {
    static const bool installed = [] {
        struct sigaction now {};
        if (::sigaction(kWakeSignal, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) ||
            now.sa_handler != SIG_DFL)
            return false;
        struct sigaction sa {};
        sa.sa_handler = ignore_wake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        return ::sigaction(kWakeSignal, &sa, nullptr) == 0;
    }();
    return installed;
}

// How long a load runs before the watch first looks at it, and between looks.
constexpr auto kLookInterval = std::chrono::milliseconds(20);

// Whether the thread `tid` sleeps in an open of `path` for reading (the
// loader's open of a file): an open of a regular file does not sleep so,
// that of a FIFO waits there for a writer.
bool waitsInOpen(pid_t tid, const std::string& path) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    char state = 0;
    if (FILE* f = ::fopen((task + "/stat").c_str(), "re")) {
        // The state follows the name in parentheses, which may hold any byte.
        char text[512];
        const size_t n = ::fread(text, 1, sizeof(text) - 1, f);
        ::fclose(f);
        text[n] = 0;
        if (const char* close = ::strrchr(text, ')')) {
            if (close[1] == ' ') state = close[2];
        }
    }
    if (state != 'S') return false;
    long number = -1;
    unsigned long args[3] = {0, 0, 0};
    if (FILE* f = ::fopen((task + "/syscall").c_str(), "re")) {
        if (fscanf(f, "%ld %lx %lx %lx", &number, &args[0], &args[1], &args[2]) != 4) number = -1;
        ::fclose(f);
    }
    unsigned long name = 0, flags = 0;
    if (number == SYS_openat) {
        name = args[1];
        flags = args[2];
#ifdef SYS_open
    } else if (number == SYS_open) {
        name = args[0];
        flags = args[1];
#endif
    } else {
        return false;
    }
    if ((flags & O_ACCMODE) != O_RDONLY || !name) return false;
    // The name the open was given, read through the process's memory file:
    // an address that is no longer mapped fails the read, not the process.
    std::vector<char> given(path.size() + 1, 1);
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return false;
    const bool read = readAt(mem, given.data(), given.size(), static_cast<off_t>(name));
    ::close(mem);
    return read && given.back() == 0 && path.compare(0, path.size(), given.data(), path.size()) == 0;
}

// While the calling thread runs a load, a thread looks at it now and then
// and interrupts an open of the file that waits: the name came to mean a FIFO
// after it was checked.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path)
        : m_path(path), m_tid(static_cast<pid_t>(::syscall(SYS_gettid))), m_thread(::pthread_self()) {
        if (!wakeInstalled()) return;
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, kWakeSignal);
        m_unblocked = ::pthread_sigmask(SIG_UNBLOCK, &wake, &m_mask) == 0;
        try {
            m_watch = std::thread([this] { watch(); });
        } catch (...) {
        }
    }
    ~OpenWatch() {
        if (m_watch.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_done = true;
            }
            m_changed.notify_one();
            m_watch.join();
        }
        if (m_unblocked) ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Whether an open was interrupted; read after the load.
    bool interrupted() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_interrupted;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_changed.wait_for(lock, kLookInterval, [this] { return m_done; })) {
            // Decided and sent under the lock the load's end is told under:
            // no signal reaches the thread once its load has ended.
            if (!waitsInOpen(m_tid, m_path)) continue;
            m_interrupted = true;
            ::pthread_kill(m_thread, kWakeSignal);
        }
    }

    const std::string m_path;
    const pid_t m_tid;
    const pthread_t m_thread;
    sigset_t m_mask;
    bool m_unblocked = false;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_interrupted = false;
    std::thread m_watch;
};

}  // namespace

SharedObjectFile::SharedObjectFile(const std::string& path) : m_file(path), m_loaderPath(path) {
    int fd = -1, err = 0;
    if (path.find('/') != std::string::npos) {
        const Look look = lookAt(path, &fd, &err, &m_why);
        // The loader's own words for a file it cannot open.
        if (look == Look::Missing) m_why = std::string("cannot open shared object file: ") + std::strerror(err);
    } else {
        // A name without a slash: the loader searches the folders of
        // LD_LIBRARY_PATH in order (split at ':' and ';', an empty entry
        // naming the current folder; an empty value names none) and takes the
        // first file of that name it can open that is of this machine's ELF
        // class and architecture. The program is linked without a DT_RPATH
        // (whose folders the loader would search before these); its
        // glibc-hwcaps subfolders are not looked at, as the file found here
        // is loaded by its path.
        const std::string& folders = kStartupLibraryPath;
        for (size_t begin = 0; !folders.empty() && begin <= folders.size();) {
            size_t end = folders.find_first_of(":;", begin);
            if (end == std::string::npos) end = folders.size();
            const std::string folder = folders.substr(begin, end - begin);
            begin = end + 1;
            // The loader expands $ORIGIN, $LIB and $PLATFORM in these
            // folders; which folder it then names is the loader's own.
            if (folder.find('$') != std::string::npos) {
                m_why = "LD_LIBRARY_PATH holds a folder with a loader token";
                return;
            }
            const std::string candidate =
                folder.empty() ? "./" + path : folder + (folder.back() == '/' ? "" : "/") + path;
            std::string why;
            const Look look = lookAt(candidate, &fd, &err, &why);
            if (look == Look::Missing || look == Look::PassedOver) continue;
            m_file = candidate;
            m_why = why;
            break;
        }
        // In no folder: the loader's cache and system folders hold the
        // system's own libraries.
        if (fd < 0 && m_why.empty()) return;
    }
    if (fd < 0) return;  // refused, with the reason in m_why
    m_fd = fd;
    m_loaderPath = m_file;
    MappedFile checked;
    if (!mappedFileOf(fd, &checked)) {
        m_why = std::string("cannot map the file: ") + std::strerror(errno);
        return;
    }
    m_device = checked.device;
    m_inode = checked.inode;
    // The loader hands back the library it holds by a name without opening
    // the file: a name it holds another file's library by is spelt anew.
    for (;;) {
        bool another = false;
        for (uintptr_t dynamic : dynamicSectionsNamed(m_loaderPath)) {
            MappedFile held;
            if (!mappedFileAt(dynamic, &held) || !(held == checked)) another = true;
        }
        if (!another) break;
        m_loaderPath.insert(m_loaderPath.rfind('/') + 1, "./");
        if (m_loaderPath.size() >= PATH_MAX) {
            m_why = "name too long";
            return;
        }
    }
}

SharedObjectFile::~SharedObjectFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool SharedObjectFile::isLoadedFrom(void* handle) const {
    if (m_fd < 0) return true;
    struct link_map* map = nullptr;
    if (!handle || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return false;
    MappedFile loaded;
    return mappedFileAt(reinterpret_cast<uintptr_t>(map->l_ld), &loaded) && loaded.device == m_device &&
           loaded.inode == m_inode;
}

void* SharedObjectFile::open(int mode, std::string* error) const {
    void* handle = nullptr;
    bool interrupted = false;
    if (m_fd < 0) {
        handle = ::dlopen(m_loaderPath.c_str(), mode);
    } else {
        OpenWatch watch(m_loaderPath);
        handle = ::dlopen(m_loaderPath.c_str(), mode);
        interrupted = watch.interrupted();
    }
    if (handle && isLoadedFrom(handle)) return handle;
    if (handle) {
        ::dlclose(handle);
        *error = m_file + ": the file changed while it was loaded";
    } else if (interrupted) {
        ::dlerror();
        *error = m_file + ": not a regular file";
    } else {
        const char* why = ::dlerror();
        *error = shown(why ? why : "");
    }
    return nullptr;
}

std::string SharedObjectFile::shown(const std::string& loaderMessage) const {
    if (m_loaderPath == m_file || loaderMessage.compare(0, m_loaderPath.size(), m_loaderPath) != 0)
        return loaderMessage;
    return m_file + loaderMessage.substr(m_loaderPath.size());
}

}  // namespace plugin_loader
