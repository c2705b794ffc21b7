#include "plugins/sharedobjectfile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
// null when it is one.
const char* refusal(int fd, uint64_t fileSize) {
    Elf64_Ehdr eh;
    if (fileSize < sizeof(eh) || !readAt(fd, &eh, sizeof(eh), 0)) return "file too short for an ELF header";
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (eh.e_ident[EI_CLASS] != ELFCLASS64) return "not a 64-bit ELF file";
    if (eh.e_ident[EI_DATA] != kByteOrder) return "ELF file of another byte order";
    if (eh.e_type != ET_DYN) return "not an ELF shared object";
    if (eh.e_machine != kMachine) return "ELF file for another machine";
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
enum class Look { Missing, Whole, Refused };

// Looks at `path` as the loader would open it: a name that does not exist,
// or a regular file that cannot be opened, is missing (the loader passes
// it by); any other file is refused unless it is a whole shared object.
Look lookAt(const std::string& path, std::string* why) {
    // stat first: a FIFO is not even opened.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Look::Missing;
    const char* reason = nullptr;
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    } else {
        // Without blocking, should it have become a FIFO since.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Look::Missing;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            reason = "not a regular file";
        else
            reason = refusal(fd, static_cast<uint64_t>(st.st_size));
        ::close(fd);
    }
    if (!reason) return Look::Whole;
    *why = reason;
    return Look::Refused;
}

}  // namespace

bool checkSharedObjectFile(const std::string& path, std::string* file, std::string* why) {
    why->clear();
    *file = path;
    if (path.find('/') != std::string::npos) return lookAt(path, why) != Look::Refused;
    // A name without a slash: the loader searches the folders of
    // LD_LIBRARY_PATH in order (split at ':' and ';', an empty entry naming
    // the current folder; an empty value names none) and takes the first
    // file of that name it can open. The program is linked without a
    // DT_RPATH (whose folders the loader would search before these); its
    // glibc-hwcaps subfolders are not looked at, as the file found here is
    // loaded by its path.
    const std::string& folders = kStartupLibraryPath;
    for (size_t begin = 0; !folders.empty() && begin <= folders.size();) {
        size_t end = folders.find_first_of(":;", begin);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(begin, end - begin);
        begin = end + 1;
        // The loader expands $ORIGIN, $LIB and $PLATFORM in these folders;
        // which folder it then names is the loader's own.
        if (folder.find('$') != std::string::npos) {
            *why = "LD_LIBRARY_PATH holds a folder with a loader token";
            return false;
        }
        const std::string candidate =
            folder.empty() ? "./" + path : folder + (folder.back() == '/' ? "" : "/") + path;
        const Look look = lookAt(candidate, why);
        if (look == Look::Missing) continue;
        // Loaded by this path, the loader takes the file checked here.
        *file = candidate;
        return look == Look::Whole;
    }
    // The loader's cache and system folders hold the system's own libraries.
    return true;
}

}  // namespace plugin_loader
