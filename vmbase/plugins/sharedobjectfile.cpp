#include "plugins/sharedobjectfile.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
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

// The descriptors of the files the loader holds libraries of, by the file's
// device and inode: one per file for the life of the process, as the loader
// knows each library by the descriptor's path it was loaded by (a library
// loaded again is loaded by the same path).
std::mutex g_keptLock;
std::map<std::pair<unsigned long long, unsigned long long>, int> g_kept;

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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
        // is loaded through its descriptor.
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
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        m_why = std::string("cannot open shared object file: ") + std::strerror(errno);
        ::close(fd);
        return;
    }
    m_device = st.st_dev;
    m_inode = st.st_ino;
    std::lock_guard<std::mutex> lock(g_keptLock);
    auto it = g_kept.find({m_device, m_inode});
    if (it != g_kept.end()) {
        // The loader holds this file's library by that descriptor's path.
        ::close(fd);
        m_loaderPath = descriptorPath(it->second);
        return;
    }
    m_fd = fd;
    m_loaderPath = descriptorPath(fd);
}

SharedObjectFile::~SharedObjectFile() {
    if (m_fd < 0) return;
    // Without a load the loader opens the descriptor's path and finds the
    // file is none of its libraries.
    if (void* handle = ::dlopen(m_loaderPath.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        ::dlclose(handle);
        std::lock_guard<std::mutex> lock(g_keptLock);
        g_kept.emplace(std::make_pair(m_device, m_inode), m_fd);
        return;
    }
    ::close(m_fd);
}

std::string SharedObjectFile::shown(const std::string& loaderMessage) const {
    if (m_loaderPath == m_file || loaderMessage.compare(0, m_loaderPath.size(), m_loaderPath) != 0)
        return loaderMessage;
    return m_file + loaderMessage.substr(m_loaderPath.size());
}

}  // namespace plugin_loader
