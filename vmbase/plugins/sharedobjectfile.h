// The file the dynamic loader would take for a plug-in name, opened and
// checked before the loader maps it, and after the load compared with the
// library the loader handed back. The loader maps the file's loadable
// segments and touches their pages: a page beyond the end of a cut file ends
// the whole process (SIGBUS) instead of failing the load, and a FIFO at the
// name would hold the loader's open for ever. The file is loaded by its own
// name, so that what it finds through $ORIGIN (a library of its own in its
// folder) is found in its folder; the loader opens that name again, so a
// FIFO put there after the check is interrupted and another file mapped
// instead is closed again (a cut copy put there in that moment is mapped).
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
    // Closes the descriptor of the file checked.
    ~SharedObjectFile();
    SharedObjectFile(const SharedObjectFile&) = delete;
    SharedObjectFile& operator=(const SharedObjectFile&) = delete;

    // Whether the file may be handed to the loader; why not.
    bool ok() const { return m_why.empty(); }
    const std::string& why() const { return m_why; }
    // The file found, for messages: `path`, or for a name without a slash
    // the folder of LD_LIBRARY_PATH that holds it joined with it.
    const std::string& file() const { return m_file; }
    // What to hand to the loader: the file found, or the name that is left
    // to the loader. When the loader already holds a library by the file's
    // name that is another file (the file was replaced since, or the name is
    // relative and the current folder changed), the name is spelt with "./"
    // before its last part, which the loader knows by no library yet.
    const std::string& loaderPath() const { return m_loaderPath; }
    // dlopen of loaderPath() with `mode`: the handle of the file checked,
    // or null with the message in *error. A library the loader maps from
    // another file (the name came to mean it after the check) is closed
    // again; an open that waits (a FIFO put at the name after the check) is
    // interrupted.
    void* open(int mode, std::string* error) const;

private:
    // Whether the library of a handle the loader gave for loaderPath() was
    // mapped from the file checked (always, for a name left to the loader).
    bool isLoadedFrom(void* handle) const;
    // A message of the loader with loaderPath() replaced by file().
    std::string shown(const std::string& loaderMessage) const;

    std::string m_file;
    std::string m_loaderPath;
    std::string m_why;
    // The descriptor of the file checked, or -1 (none checked, or refused).
    // Open while this object lives, so that no other file takes its inode.
    int m_fd = -1;
    // The file checked as the mappings of it are named.
    unsigned long long m_device = 0, m_inode = 0;
};

}  // namespace plugin_loader
