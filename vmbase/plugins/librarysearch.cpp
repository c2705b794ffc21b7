/*
 * Works out, ahead of the loader, which files a library name could resolve to. It reads dynamic
 * entries from ELF files on disk and from loaded objects in memory, expands run-path tokens and
 * reads the loader's cache file. LibrarySearch's constructor walks the loaded objects once. It
 * records every loaded name in m_held and the program's entries and RPATH folders. candidates then
 * builds, for a requester, the folder order: RPATH unless RUNPATH, then LD_LIBRARY_PATH, RUNPATH,
 * the cache and the system folders. The cache is read lazily, once, on first need.
 */
#include "plugins/librarysearch.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace plugin_loader {

// Loops until every byte is read, retrying after EINTR. A read that returns 0 (past the end of the
// file) or an error gives false, so a short file fails rather than leaving part of buf unread.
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

namespace {

#if defined(__x86_64__)
// The cache's flags of a 64-bit x86 library of the C library (FLAG_X8664_LIB64 | FLAG_ELF_LIBC6).
constexpr int32_t kCacheFlags = 0x0303;
// The name of the machine's capability subfolder of the loader's older search.
const char* const kMachineFolder = "x86_64";
#elif defined(__aarch64__)
constexpr int32_t kCacheFlags = 0x0a03;  // FLAG_AARCH64_LIB64 | FLAG_ELF_LIBC6
// With no machine folder, addCandidates tries only the platform subfolder.
const char* const kMachineFolder = nullptr;
#else
#error "no loader cache flags for this architecture"
#endif

// LD_LIBRARY_PATH as the loader read it when the process started: the
// loader never reads it again, whatever the process sets later.
const std::string kStartupLibraryPath = [] {
    // Read during static initialisation, before main, so a later setenv does not change it.
    const char* value = ::getenv("LD_LIBRARY_PATH");
    return std::string(value ? value : "");
}();

// The loader's system folders, as it tells them for the program.
const std::vector<std::string>& systemFolders() {
    // Built once on first use; function-local statics initialise thread-safely.
    static const std::vector<std::string> folders = [] {
        std::vector<std::string> found;
        // The program's own handle: the loader opens nothing for it.
        void* self = ::dlopen(nullptr, RTLD_LAZY);
        Dl_serinfo size;
        // The size call fills dls_size and dls_cnt. The full call needs a buffer of that size with
        // those two fields copied in, hence *info = size.
        if (self && ::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
            std::vector<char> room(size.dls_size);
            Dl_serinfo* info = reinterpret_cast<Dl_serinfo*>(room.data());
            *info = size;
            if (::dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
                // Only LA_SER_DEFAULT entries are kept: the default folders, not those from run
                // paths or LD_LIBRARY_PATH.
                for (unsigned i = 0; i < info->dls_cnt; i++)
                    if (info->dls_serpath[i].dls_flags == LA_SER_DEFAULT)
                        found.push_back(info->dls_serpath[i].dls_name);
            }
        }
        if (self) ::dlclose(self);
        // Used when dlinfo fails or reports no default folder.
        if (found.empty()) {
#if defined(__x86_64__)
            found = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"};
#else
            found = {"/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/lib", "/usr/lib"};
#endif
        }
        return found;
    }();
    return folders;
}

const char* platformName() {
    // The platform string from the auxiliary vector, or "" when the kernel gave none.
    const char* platform = reinterpret_cast<const char*>(::getauxval(AT_PLATFORM));
    return platform ? platform : "";
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether [at, at + size) lies inside a loadable segment of a loaded object.
bool mappedIn(const dl_phdr_info* info, uintptr_t at, size_t size) {
    for (size_t i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (at >= start && at - start <= ph.p_memsz && size <= ph.p_memsz - (at - start)) return true;
    }
    return false;
}

// A string of a loaded object's string table, or null.
const char* loadedString(const dl_phdr_info* info, uintptr_t table, uintptr_t offset) {
    // Each byte is checked to be mapped before it is read. A string with no zero before its
    // segment ends gives null.
    const uintptr_t at = table + offset;
    if (!mappedIn(info, at, 1)) return nullptr;
    const char* text = reinterpret_cast<const char*>(at);
    // The string ends inside the segment that holds it.
    for (size_t n = 1; mappedIn(info, at, n); n++)
        if (text[n - 1] == 0) return text;
    return nullptr;
}

// The entries of a loaded object, read from its dynamic section in memory.
// The loader adds the load address to the table's address there on most
// machines, not on all.
void readLoaded(const dl_phdr_info* info, DynamicEntries* entries, std::string* name) {
    // Only the first PT_DYNAMIC header is used, and its whole array must lie in mapped memory, or
    // nothing is read.
    for (size_t i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_DYNAMIC) continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        const size_t count = ph.p_memsz / sizeof(ElfW(Dyn));
        if (!mappedIn(info, start, count * sizeof(ElfW(Dyn)))) return;
        const ElfW(Dyn)* dyn = reinterpret_cast<const ElfW(Dyn)*>(start);
        uintptr_t table = 0;
        for (size_t k = 0; k < count && dyn[k].d_tag != DT_NULL; k++)
            if (dyn[k].d_tag == DT_STRTAB) table = dyn[k].d_un.d_ptr;
        if (!table) return;
        // A table address that is not itself mapped is taken as unrelocated and has the load
        // address added.
        if (!mappedIn(info, table, 1)) table += info->dlpi_addr;
        for (size_t k = 0; k < count && dyn[k].d_tag != DT_NULL; k++) {
            const char* text = nullptr;
            switch (dyn[k].d_tag) {
                case DT_SONAME:
                    if ((text = loadedString(info, table, dyn[k].d_un.d_val))) *name = text;
                    break;
                case DT_RPATH:
                    if ((text = loadedString(info, table, dyn[k].d_un.d_val))) {
                        entries->hasRpath = true;
                        entries->rpath = text;
                    }
                    break;
                case DT_RUNPATH:
                    if ((text = loadedString(info, table, dyn[k].d_un.d_val))) {
                        entries->hasRunpath = true;
                        entries->runpath = text;
                    }
                    break;
                case DT_FLAGS_1:
                    // NODEFLIB tells candidates to skip the system folders for this object.
                    entries->noDefaultLib = (dyn[k].d_un.d_val & DF_1_NODEFLIB) != 0;
                    break;
                default:
                    break;
            }
        }
        return;
    }
}

}  // namespace

// Reads a 64-bit ELF file by offsets only. When several PT_DYNAMIC headers exist, the last one is
// used. Any unreadable part or bad string offset gives false; a file with no dynamic section gives
// true with entries untouched.
bool readDynamicEntries(int fd, uint64_t fileSize, DynamicEntries* entries) {
    Elf64_Ehdr eh;
    if (!readAt(fd, &eh, sizeof(eh), 0)) return false;
    std::vector<Elf64_Phdr> table(eh.e_phnum);
    if (!readAt(fd, table.data(), table.size() * sizeof(Elf64_Phdr), static_cast<off_t>(eh.e_phoff))) return false;
    const Elf64_Phdr* dynamic = nullptr;
    for (const Elf64_Phdr& ph : table)
        if (ph.p_type == PT_DYNAMIC) dynamic = &ph;
    // No dynamic section: nothing needed.
    if (!dynamic) return true;
    // The offset is checked first, so fileSize - p_offset cannot wrap.
    if (dynamic->p_offset > fileSize || dynamic->p_filesz > fileSize - dynamic->p_offset) return false;
    // A trailing partial entry is dropped by the division.
    std::vector<Elf64_Dyn> dyn(dynamic->p_filesz / sizeof(Elf64_Dyn));
    if (!readAt(fd, dyn.data(), dyn.size() * sizeof(Elf64_Dyn), static_cast<off_t>(dynamic->p_offset))) return false;
    // First pass: the string table's address and size, which the second pass needs.
    uint64_t tableAt = 0, tableSize = 0;
    for (const Elf64_Dyn& d : dyn) {
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_STRTAB) tableAt = d.d_un.d_ptr;
        if (d.d_tag == DT_STRSZ) tableSize = d.d_un.d_val;
    }
    // The table's address, in the file: inside a loadable segment's bytes.
    uint64_t offset = 0;
    bool found = false;
    for (const Elf64_Phdr& ph : table) {
        if (ph.p_type != PT_LOAD || tableAt < ph.p_vaddr || tableAt - ph.p_vaddr >= ph.p_filesz) continue;
        offset = ph.p_offset + (tableAt - ph.p_vaddr);
        tableSize = std::min<uint64_t>(tableSize, ph.p_filesz - (tableAt - ph.p_vaddr));
        found = true;
        break;
    }
    if (!found || tableSize == 0) return false;
    // The extra zero ends the last string even when the table lacks one.
    std::vector<char> strings(tableSize + 1, 0);
    if (!readAt(fd, strings.data(), tableSize, static_cast<off_t>(offset))) return false;
    auto text = [&](uint64_t at, std::string* out) {
        if (at >= tableSize) return false;
        *out = strings.data() + at;
        return true;
    };
    for (const Elf64_Dyn& d : dyn) {
        if (d.d_tag == DT_NULL) break;
        std::string value;
        switch (d.d_tag) {
            case DT_NEEDED:
                // One bad offset fails the whole read, so entries may be partly filled when false
                // is returned.
                if (!text(d.d_un.d_val, &value)) return false;
                entries->needed.push_back(value);
                break;
            case DT_SONAME:
                if (!text(d.d_un.d_val, &entries->soname)) return false;
                break;
            case DT_RPATH:
                if (!text(d.d_un.d_val, &entries->rpath)) return false;
                entries->hasRpath = true;
                break;
            case DT_RUNPATH:
                if (!text(d.d_un.d_val, &entries->runpath)) return false;
                entries->hasRunpath = true;
                break;
            case DT_FLAGS_1:
                entries->noDefaultLib = (d.d_un.d_val & DF_1_NODEFLIB) != 0;
                break;
            default:
                break;
        }
    }
    return true;
}

// dl_iterate_phdr visits the program first, so only the first object's entries go to
// m_programEntries; later objects add only their path and soname to m_held.
LibrarySearch::LibrarySearch(const char* cache) : m_cachePath(cache) {
    struct Reading {
        LibrarySearch* search;
        bool first;
    } reading{this, true};
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            Reading* r = static_cast<Reading*>(data);
            DynamicEntries entries;
            std::string soname;
            readLoaded(info, r->first ? &r->search->m_programEntries : &entries, &soname);
            // The program's own entry has an empty name and adds only its soname, if any.
            if (info->dlpi_name && *info->dlpi_name) r->search->m_held.insert(info->dlpi_name);
            if (!soname.empty()) r->search->m_held.insert(soname);
            r->first = false;
            return 0;
        },
        &reading);
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    // The program's origin is "." when /proc/self/exe cannot be read.
    m_program.origin = n > 0 ? originOf(std::string(exe, static_cast<size_t>(n))) : ".";
    m_program.entries = &m_programEntries;
    std::string why;
    // The failure text is dropped. An RPATH entry with $LIB stops expansion there, keeping the
    // folders already added.
    if (m_programEntries.hasRpath)
        expand(m_programEntries.rpath, m_program.origin, &m_program.rpathFolders, &why);
}

// "/usr/bin/vm" gives "/usr/bin", "/vm" gives "/" and "vm" gives ".".
std::string LibrarySearch::originOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Splits at ':'. Because begin may equal list.size(), a trailing colon adds an empty entry, and an
// empty list gives one entry. Example: "$ORIGIN/../lib:/opt" with origin "/usr/bin" gives
// "/usr/bin/../lib" and "/opt".
bool LibrarySearch::expand(const std::string& list, const std::string& origin, std::vector<std::string>* folders,
                           std::string* why) const {
    for (size_t begin = 0; begin <= list.size();) {
        size_t end = list.find(':', begin);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(begin, end - begin);
        begin = end + 1;
        std::string folder;
        for (size_t i = 0; i < entry.size(); i++) {
            if (entry[i] != '$') {
                folder += entry[i];
                continue;
            }
            // A token is a name, braced or ending at a slash or the end.
            auto token = [&](const char* name) {
                const size_t len = strlen(name);
                if (entry.compare(i + 1, len, name) == 0 &&
                    (i + 1 + len == entry.size() || entry[i + 1 + len] == '/')) {
                    i += len;
                    return true;
                }
                if (entry.compare(i + 1, len + 2, std::string("{") + name + "}") == 0) {
                    i += len + 2;
                    return true;
                }
                return false;
            };
            if (token("ORIGIN")) {
                folder += origin;
            } else if (token("PLATFORM")) {
                folder += platformName();
            } else if (token("LIB")) {
                *why = "a run path names a folder with $LIB";
                return false;
            } else {
                folder += '$';
            }
        }
        // An empty entry names the current folder.
        folders->push_back(folder.empty() ? "." : folder);
    }
    return true;
}

// Adds paths in this order: the glibc-hwcaps level folders (in readdir order), the tls and
// platform subfolders, then the plain folder. Only the plain path is marked false.
void LibrarySearch::addCandidates(const std::string& folder, const std::string& name, bool subfolders,
                                  std::vector<Candidate>* out) const {
    const std::string base = folder.back() == '/' ? folder : folder + "/";
    if (subfolders) {
        // glibc-hwcaps/<level>/: what the folder holds there.
        const std::string hwcaps = base + "glibc-hwcaps/";
        if (isDirectory(hwcaps)) {
            if (DIR* dir = ::opendir(hwcaps.c_str())) {
                while (const struct dirent* entry = ::readdir(dir)) {
                    if (entry->d_name[0] == '.') continue;
                    out->push_back({hwcaps + entry->d_name + "/" + name, true});
                }
                ::closedir(dir);
            }
        }
        // The older subfolders: [tls/][platform or machine/][machine/].
        std::vector<std::string> parts;
        parts.push_back(platformName());
        // Example: platform "haswell" on x86_64 gives parts {"haswell", "x86_64"}; platform
        // "x86_64" gives only one.
        if (kMachineFolder && parts[0] != kMachineFolder) parts.push_back(kMachineFolder);
        for (const char* tls : {"tls/", ""}) {
            // The "tls/" round runs only if that folder exists; the "" round always runs.
            if (*tls && !isDirectory(base + tls)) continue;
            for (const std::string& a : parts) {
                // Example: with base "/usr/lib/" and tls/haswell present, this adds
                // tls/haswell/haswell/, tls/haswell/x86_64/ and tls/haswell/ paths, then the next
                // line adds tls/ itself.
                if (a.empty() || !isDirectory(base + tls + a)) continue;
                for (const std::string& b : parts)
                    if (!b.empty()) out->push_back({base + tls + a + "/" + b + "/" + name, true});
                out->push_back({base + tls + a + "/" + name, true});
            }
            if (*tls) out->push_back({base + tls + name, true});
        }
    }
    out->push_back({folder.empty() ? "./" + name : base + name, false});
}

void LibrarySearch::readCache() {
    // Set first, so a missing or unreadable cache is not tried again on later calls.
    m_cacheRead = true;
    // O_NONBLOCK keeps open from blocking if the path names a FIFO.
    const int fd = ::open(m_cachePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    // Far larger than any system's cache.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (64 << 20)) {
        m_cache.resize(static_cast<size_t>(st.st_size));
        // A failed read leaves the cache empty, so cacheFiles finds nothing.
        if (!readAt(fd, m_cache.data(), m_cache.size(), 0)) m_cache.clear();
    }
    ::close(fd);
}

void LibrarySearch::cacheFiles(const std::string& name, std::vector<Candidate>* out) {
    // The entries of that name for this machine, those of a capability first
    // (the loader takes the first its machine has).
    if (!m_cacheRead) readCache();
    static const char kNew[] = "glibc-ld.so.cache1.1";
    static const char kOld[] = "ld.so-1.7.0";
    size_t at = 0;
    // A file that opens with the older header has the newer section after it. The count at byte
    // 12, times 12, plus the 16-byte header, rounded up to a multiple of 8, gives its start.
    // Example: count 3 gives (16 + 36 + 7) & ~7 = 56.
    if (m_cache.size() >= 16 && memcmp(m_cache.data(), kOld, sizeof(kOld) - 1) == 0) {
        uint32_t count = 0;
        memcpy(&count, m_cache.data() + 12, sizeof(count));
        at = (16 + uint64_t{count} * 12 + 7) & ~uint64_t{7};
    }
    // In the newer section the code reads a count at byte 20, then entries of 24 bytes after a
    // 48-byte header; key and value are string offsets from the section's start.
    if (at + 48 <= m_cache.size() && memcmp(m_cache.data() + at, kNew, sizeof(kNew) - 1) == 0) {
        uint32_t count = 0;
        memcpy(&count, m_cache.data() + at + 20, sizeof(count));
        const char* base = m_cache.data() + at;
        const size_t room = m_cache.size() - at;
        auto text = [&](uint32_t offset) -> const char* {
            // A string counts only if its offset is inside the file and a zero follows before the
            // end.
            if (offset >= room || !memchr(base + offset, 0, room - offset)) return nullptr;
            return base + offset;
        };
        // Stops at the end of the file even if the count claims more entries.
        for (uint64_t i = 0; i < count && 48 + (i + 1) * 24 <= room; i++) {
            const char* entry = base + 48 + i * 24;
            int32_t flags;
            uint32_t key, value;
            uint64_t hwcap;
            memcpy(&flags, entry, 4);
            memcpy(&key, entry + 4, 4);
            memcpy(&value, entry + 8, 4);
            memcpy(&hwcap, entry + 16, 8);
            if (flags != 1 && flags != kCacheFlags) continue;
            const char* k = text(key);
            const char* v = text(value);
            // Only exact name matches are added, in the cache's order; a non-zero hwcap marks the
            // path as a subfolder candidate.
            if (k && v && name == k) out->push_back({v, hwcap != 0});
        }
    }
}

// by.entries must be set, as the constructor does for the program. On false, why explains and out
// may already hold some paths.
bool LibrarySearch::candidates(const std::string& name, const Requester& by, bool subfolders,
                               std::vector<Candidate>* out, std::string* why) {
    std::vector<std::string> folders;
    const DynamicEntries& entries = *by.entries;
    // The run paths, unless the object has a DT_RUNPATH.
    if (!entries.hasRunpath) folders = by.rpathFolders;
    // LD_LIBRARY_PATH: split at ':' and ';', an empty entry naming the
    // current folder; an empty value names none.
    const std::string& path = kStartupLibraryPath;
    // Example: "a::b" gives "a", "" and "b"; an empty value adds nothing.
    for (size_t begin = 0; !path.empty() && begin <= path.size();) {
        size_t end = path.find_first_of(":;", begin);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(begin, end - begin);
        begin = end + 1;
        // The loader expands $ORIGIN, $LIB and $PLATFORM here too; which
        // folder it then names is the loader's own.
        if (folder.find('$') != std::string::npos) {
            *why = "LD_LIBRARY_PATH holds a folder with a loader token";
            return false;
        }
        folders.push_back(folder);
    }
    if (entries.hasRunpath && !expand(entries.runpath, by.origin, &folders, why)) return false;
    for (const std::string& folder : folders) addCandidates(folder, name, subfolders, out);
    // The cache is searched after all folders from the object and the environment, and before the
    // system folders.
    cacheFiles(name, out);
    if (!entries.noDefaultLib)
        for (const std::string& folder : systemFolders()) addCandidates(folder, name, subfolders, out);
    return true;
}

}  // namespace plugin_loader
