#include "plugins/sharedobjectfile.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "plugins/librarysearch.h"
#include "plugins/loaderwatch.h"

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

// A file as stat names it.
struct FileId {
    unsigned long long device = 0, inode = 0;
    bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
    bool operator!=(const FileId& o) const { return !(*this == o); }
};

FileId idOf(const struct stat& st) {
    return FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// What the loads of the process left with the loader: the names it was
// handed a checked file by, with that file and a handle of its library kept
// for good, and the names of the libraries it then loaded for their needs.
// Libraries kept are never unloaded, so the loader holds these names for the
// life of the process and hands back their libraries without opening a file.
struct LoadedFile {
    FileId id;
    void* handle = nullptr;
};
struct LoadedNames {
    std::mutex lock;
    std::map<std::string, LoadedFile> files;
    std::set<std::string> needs;
};
LoadedNames& loadedNames() {
    // Never destroyed: loads may run while the process exits.
    static LoadedNames* names = new LoadedNames();
    return *names;
}

// The file `name` was loaded by and the handle kept of its library, when it was.
bool loadedFile(const std::string& name, FileId* id, void** handle = nullptr) {
    LoadedNames& names = loadedNames();
    std::lock_guard<std::mutex> lock(names.lock);
    auto it = names.files.find(name);
    if (it == names.files.end()) return false;
    *id = it->second.id;
    if (handle) *handle = it->second.handle;
    return true;
}

// The files of the mappings that hold each address, as /proc/self/maps
// names them (every mapping of one file is named alike there, whatever its
// file system; stat's device can differ from it, as on btrfs). A device and
// inode of 0: no file's mapping holds it.
std::vector<FileId> mappedFilesAt(const std::vector<uintptr_t>& addresses) {
    std::vector<FileId> found(addresses.size());
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return found;
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        unsigned long start = 0, stop = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (sscanf(line.c_str(), "%lx-%lx %*s %*x %x:%x %llu", &start, &stop, &major, &minor, &inode) != 5) continue;
        for (size_t i = 0; i < addresses.size(); i++)
            if (addresses[i] >= start && addresses[i] < stop && inode != 0)
                found[i] = FileId{(static_cast<unsigned long long>(major) << 32) | minor, inode};
    }
    return found;
}

// Whether the loader holds a library by `name` that it was not handed by
// a load here.
bool loaderHoldsName(const std::string& name) {
    struct Search {
        const std::string* name;
        bool found;
    } search{&name, false};
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            Search* s = static_cast<Search*>(data);
            if (info->dlpi_name && *s->name == info->dlpi_name) s->found = true;
            return 0;
        },
        &search);
    return search.found;
}
}  // namespace

SharedObjectFile::SharedObjectFile(const std::string& path) : m_file(path), m_loaderPath(path) {
    int fd = -1, err = 0;
    std::string why;
    std::unique_ptr<LibrarySearch> search;
    if (path.find('/') != std::string::npos) {
        // The name a load here handed the loader this same file by: it hands
        // back its library without opening a file.
        struct stat st;
        FileId known;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && loadedFile(path, &known, &m_handle) &&
            known == idOf(st)) {
            m_known = true;
            return;
        }
        const Look look = lookAt(path, &fd, &err, &why);
        // The loader's own words for a file it cannot open.
        if (look == Look::Missing) why = std::string("cannot open shared object file: ") + std::strerror(err);
        if (fd < 0) {
            m_why = path + ": " + why;
            return;
        }
    } else {
        // A name without a slash: the loader searches the program's run
        // paths, LD_LIBRARY_PATH, its cache and system folders, and takes the
        // first file of that name it can open that is of this machine's ELF
        // class and architecture. The file found is loaded by its path.
        search.reset(new LibrarySearch());
        std::vector<Candidate> found;
        if (!search->candidates(path, search->program(), false, &found, &why)) {
            m_why = path + ": " + why;
            return;
        }
        for (const Candidate& candidate : found) {
            struct stat st;
            FileId known;
            if (::stat(candidate.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                loadedFile(candidate.path, &known, &m_handle) && known == idOf(st)) {
                m_file = m_loaderPath = candidate.path;
                m_known = true;
                return;
            }
            const Look look = lookAt(candidate.path, &fd, &err, &why);
            if (look == Look::Missing || look == Look::PassedOver) continue;
            m_file = candidate.path;
            if (look == Look::Refused) {
                m_why = m_file + ": " + why;
                return;
            }
            break;
        }
        // In no folder: left to the loader, which finds none either (or one
        // put there since, which its watch covers).
        if (fd < 0) return;
    }
    m_fd = fd;
    m_loaderPath = m_file;
    struct stat st;
    void* page = MAP_FAILED;
    if (::fstat(fd, &st) == 0)
        page = ::mmap(nullptr, static_cast<size_t>(::sysconf(_SC_PAGESIZE)), PROT_READ, MAP_PRIVATE, fd, 0);
    if (page == MAP_FAILED) {
        m_why = m_file + ": cannot map the file: " + std::strerror(errno);
        return;
    }
    m_page = page;
    const FileId checked = idOf(st);
    m_device = checked.device;
    m_inode = checked.inode;
    // The loader hands back the library it holds by a name without opening
    // the file: a name it holds another file's library by, or one it was not
    // handed here, is spelt anew.
    for (;;) {
        FileId known;
        const bool loaded = loadedFile(m_loaderPath, &known);
        if (loaded ? known == checked : !loaderHoldsName(m_loaderPath)) break;
        m_loaderPath.insert(m_loaderPath.rfind('/') + 1, "./");
        if (m_loaderPath.size() >= PATH_MAX) {
            m_why = m_file + ": name too long";
            return;
        }
    }
    if (!search) search.reset(new LibrarySearch());
    checkNeeds(search.get(), static_cast<uint64_t>(st.st_size));
}

void SharedObjectFile::checkNeeds(LibrarySearch* search, uint64_t fileSize) {
    {
        LoadedNames& names = loadedNames();
        std::lock_guard<std::mutex> lock(names.lock);
        for (const std::string& need : names.needs) search->hold(need);
    }
    // The objects whose needs the loader looks up, in its order (breadth
    // first): the plug-in first.
    struct Object {
        std::string path;
        DynamicEntries entries;
        Requester by;
    };
    std::deque<Object> objects;
    objects.push_back(Object{m_loaderPath, {}, {}});
    // A plug-in whose dynamic section cannot be read needs nothing the
    // loader would find: it refuses the file itself.
    if (!readDynamicEntries(m_fd, fileSize, &objects.back().entries)) return;
    std::set<std::pair<unsigned long long, unsigned long long>> seen{{m_device, m_inode}};
    std::string why;
    {
        Object& plugin = objects.back();
        plugin.by.origin = LibrarySearch::originOf(m_loaderPath);
        plugin.by.entries = &plugin.entries;
        if (plugin.entries.hasRpath && !search->expand(plugin.entries.rpath, plugin.by.origin,
                                                       &plugin.by.rpathFolders, &why)) {
            m_why = m_file + ": " + why;
            return;
        }
        const std::vector<std::string>& programs = search->program().rpathFolders;
        plugin.by.rpathFolders.insert(plugin.by.rpathFolders.end(), programs.begin(), programs.end());
    }
    while (!objects.empty()) {
        Object object = std::move(objects.front());
        objects.pop_front();
        object.by.entries = &object.entries;
        for (const std::string& need : object.entries.needed) {
            if (search->holds(need)) continue;
            std::vector<Candidate> found;
            if (need.find('/') != std::string::npos) {
                found.push_back({need, false});
            } else if (!search->candidates(need, object.by, true, &found, &why)) {
                m_why = need + ": " + why;
                return;
            }
            for (const Candidate& candidate : found) {
                int fd = -1, err = 0;
                const Look look = lookAt(candidate.path, &fd, &err, &why);
                if (look == Look::Missing || look == Look::PassedOver) continue;
                if (look == Look::Refused) {
                    m_why = candidate.path + ": " + why;
                    return;
                }
                struct stat st;
                Object next{candidate.path, {}, {}};
                const bool read = ::fstat(fd, &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second &&
                                  readDynamicEntries(fd, static_cast<uint64_t>(st.st_size), &next.entries);
                ::close(fd);
                if (read) {
                    next.by.origin = LibrarySearch::originOf(candidate.path);
                    if (next.entries.hasRpath &&
                        !search->expand(next.entries.rpath, next.by.origin, &next.by.rpathFolders, &why)) {
                        m_why = candidate.path + ": " + why;
                        return;
                    }
                    next.by.rpathFolders.insert(next.by.rpathFolders.end(), object.by.rpathFolders.begin(),
                                                object.by.rpathFolders.end());
                    if (!next.entries.soname.empty() && !candidate.maybe) {
                        search->hold(next.entries.soname);
                        m_needs.push_back(next.entries.soname);
                    }
                    objects.push_back(std::move(next));
                }
                if (candidate.maybe) continue;
                search->hold(need);
                m_needs.push_back(need);
                break;
            }
            // Found nowhere: the loader fails the load.
        }
    }
}

SharedObjectFile::~SharedObjectFile() {
    if (m_page) ::munmap(m_page, static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    if (m_fd >= 0) ::close(m_fd);
}

bool SharedObjectFile::isLoadedFrom(void* handle) const {
    struct link_map* map = nullptr;
    if (!handle || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return false;
    const std::vector<FileId> files =
        mappedFilesAt({reinterpret_cast<uintptr_t>(map->l_ld), reinterpret_cast<uintptr_t>(m_page)});
    return files[0].inode != 0 && files[0] == files[1];
}

void* SharedObjectFile::open(int mode, std::string* error) const {
    // A name the loader holds this file's library by, whose handle is kept:
    // no call of the loader (they run one at a time in the process, and a
    // sanitizer's look at every library loaded follows each).
    if (m_known) return m_handle;
    void* handle = nullptr;
    bool interrupted = false;
    std::string waited;
    {
        LoaderWatch watch;
        handle = ::dlopen(m_loaderPath.c_str(), mode);
        watch.finish();
        interrupted = watch.interrupted();
        waited = watch.name();
    }
    // An open interrupted fails the load even where the loader went on to
    // find the library in a later folder.
    if (handle && interrupted) {
        ::dlclose(handle);
        handle = nullptr;
    }
    // A name left to the loader: what it found is its own.
    if (handle && m_fd < 0) return handle;
    if (handle && isLoadedFrom(handle)) return handle;
    if (handle) {
        ::dlclose(handle);
        *error = m_file + ": the file changed while it was loaded";
    } else if (interrupted) {
        ::dlerror();
        *error = (waited == m_loaderPath ? m_file : waited) + ": not a regular file";
    } else {
        const char* why = ::dlerror();
        *error = shown(why ? why : "");
    }
    return nullptr;
}

void SharedObjectFile::keep(void* handle) const {
    if (m_known || !handle) return;
    // Never unmapped from now on (classes imported from it keep pointers
    // into it), so that the loader holds its names for good. The loader
    // holds the library by this name: it opens no file.
    void* kept = ::dlopen(m_loaderPath.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (m_fd < 0 || !kept) return;
    LoadedNames& names = loadedNames();
    std::lock_guard<std::mutex> lock(names.lock);
    LoadedFile& file = names.files[m_loaderPath];
    // A name kept already (two loads of it at once) keeps its first handle.
    if (file.handle) ::dlclose(kept);
    if (!file.handle) file.handle = kept;
    file.id = FileId{m_device, m_inode};
    names.needs.insert(m_needs.begin(), m_needs.end());
}

std::string SharedObjectFile::shown(const std::string& loaderMessage) const {
    if (m_loaderPath == m_file || loaderMessage.compare(0, m_loaderPath.size(), m_loaderPath) != 0)
        return loaderMessage;
    return m_file + loaderMessage.substr(m_loaderPath.size());
}

}  // namespace plugin_loader
