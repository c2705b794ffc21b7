// Where the dynamic loader looks for a library a loaded object needs, in the
// loader's order: the run paths (DT_RPATH of the object and of the objects
// that loaded it, when the object has no DT_RUNPATH), LD_LIBRARY_PATH as the
// loader read it at start, the object's DT_RUNPATH, the loader's cache
// /etc/ld.so.cache and its system folders. In each folder the loader also
// tries the subfolders named after the machine's capabilities
// (glibc-hwcaps/..., tls, the platform); those are named here whether this
// machine's loader tries them or not, so that every file the loader may open
// is among the names.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace plugin_loader {

// Reads exactly `size` bytes at `offset` of an open file; false on an error
// or a short read.
bool readAt(int fd, void* buf, size_t size, off_t offset);

// What an object's dynamic section says about the files it needs.
struct DynamicEntries {
    std::vector<std::string> needed;
    std::string soname;
    bool hasRpath = false, hasRunpath = false;
    std::string rpath, runpath;
    // DF_1_NODEFLIB: the loader's system folders are not searched.
    bool noDefaultLib = false;
};

// Reads the entries from an open ELF file whose header, program header table
// and loadable segments lie inside its `fileSize` bytes; false when its
// dynamic section cannot be read.
bool readDynamicEntries(int fd, uint64_t fileSize, DynamicEntries* entries);

// One file the loader may open for a name.
struct Candidate {
    std::string path;
    // In a capability subfolder: the loader takes the file only on machines
    // of that capability, and goes on searching elsewhere.
    bool maybe = false;
};

// An object whose needs are searched: its folder (for $ORIGIN), its entries,
// and the folders of its DT_RPATH and of those of the objects that loaded it,
// nearest first, the program's last.
struct Requester {
    std::string origin;
    const DynamicEntries* entries = nullptr;
    std::vector<std::string> rpathFolders;
};

class LibrarySearch {
public:
    // Reads the names the loader holds now. `cache` is the loader's cache.
    explicit LibrarySearch(const char* cache = "/etc/ld.so.cache");

    // Whether the loader holds a library by `name` (the name it was loaded
    // by, or its soname), and will hand it back without opening a file.
    bool holds(const std::string& name) const { return m_held.count(name) != 0; }
    void hold(const std::string& name) { m_held.insert(name); }

    // The files the loader may open for `name` (without a slash) needed by
    // `by`, in its order; `subfolders` also names the capability subfolders
    // (the loader's search for a need; a plug-in named without a slash is
    // loaded by the path found). False with the reason in *why when a run
    // path holds a folder whose name the loader alone knows.
    bool candidates(const std::string& name, const Requester& by, bool subfolders, std::vector<Candidate>* out,
                    std::string* why);

    // The files the loader's cache names for `name` on this machine, in the
    // cache's order (those of a capability are maybe-candidates).
    void cacheFiles(const std::string& name, std::vector<Candidate>* out);

    // The folder $ORIGIN names for an object the loader opened by `path`.
    static std::string originOf(const std::string& path);
    // The run path and entries of the program itself, for a plug-in named
    // without a slash.
    const Requester& program() const { return m_program; }

    // Appends the folders of a run path of an object in `origin`, its loader
    // tokens expanded; false with the reason when one names a folder only the
    // loader knows ($LIB).
    bool expand(const std::string& list, const std::string& origin, std::vector<std::string>* folders,
                std::string* why) const;

private:
    void addCandidates(const std::string& folder, const std::string& name, bool subfolders,
                       std::vector<Candidate>* out) const;
    void readCache();

    std::set<std::string> m_held;
    DynamicEntries m_programEntries;
    Requester m_program;
    // The loader's cache, read at its first use in this search.
    std::string m_cachePath;
    bool m_cacheRead = false;
    std::vector<char> m_cache;
};

}  // namespace plugin_loader
