// The file the dynamic loader would take for a plug-in name, opened once,
// checked before the loader maps it and loaded through the descriptor that
// was checked. The loader maps the file's loadable segments and touches
// their pages: a page beyond the end of a cut file ends the whole process
// (SIGBUS) instead of failing the load, and a file swapped for a FIFO after
// the check would hold the loader's open for ever.
#pragma once
#include <string>

namespace plugin_loader {

class SharedObjectFile {
public:
    // Finds the file the loader would take for `path` and checks it: a
    // whole 64-bit ELF shared object of this machine's byte order and
    // architecture, whose program header table and every loadable segment
    // lie inside the file. `path` with a slash names the file itself. A name
    // without one is searched in the folders of LD_LIBRARY_PATH (as the
    // loader read it when the process started), passing over, as the loader
    // does, what cannot be opened and files of another ELF class or machine;
    // a name that no such folder holds (the loader's cache and system
    // folders) is left to the loader. No regular file is refused, and no
    // FIFO is opened in a way that waits.
    explicit SharedObjectFile(const std::string& path);
    // Closes the descriptor, unless the loader now holds the library by its
    // path: that name must never come to mean another file (the loader
    // hands back the library it knows by a name without opening the file).
    ~SharedObjectFile();
    SharedObjectFile(const SharedObjectFile&) = delete;
    SharedObjectFile& operator=(const SharedObjectFile&) = delete;

    // Whether the file may be handed to the loader; why not.
    bool ok() const { return m_why.empty(); }
    const std::string& why() const { return m_why; }
    // The file found, for messages: `path`, or for a name without a slash
    // the folder of LD_LIBRARY_PATH that holds it joined with it.
    const std::string& file() const { return m_file; }
    // What to hand to the loader: the /proc/self/fd path of the descriptor
    // checked (one descriptor per file for the life of the process), or the
    // name that is left to the loader.
    const std::string& loaderPath() const { return m_loaderPath; }
    // A message of the loader with the descriptor's path replaced by file().
    std::string shown(const std::string& loaderMessage) const;

private:
    std::string m_file;
    std::string m_loaderPath;
    std::string m_why;
    // The descriptor opened for this load and checked, or -1 (none, or the
    // file had a descriptor kept already).
    int m_fd = -1;
    unsigned long long m_device = 0, m_inode = 0;
};

}  // namespace plugin_loader
