// The file the dynamic loader would take for a plug-in name, and the files
// it would take for the libraries the plug-in needs, checked before the
// loader maps them; after the load the plug-in's library is compared with
// the file checked. The loader maps the files' loadable segments and touches
// their pages: a page beyond the end of a cut file ends the whole process
// (SIGBUS) instead of failing the load, and a FIFO at a name it opens would
// hold its open, and every other load of the process, for ever. The plug-in
// is loaded by its own name, so that what it finds through $ORIGIN (a
// library of its own in its folder) is found in its folder; the loader opens
// the names again, so a FIFO put at one of them after the check is
// interrupted (LoaderWatch) and another plug-in file mapped instead is
// closed again (a cut copy put there in that moment is mapped).
//
// A name a load here handed the loader a checked file by and kept (keep()),
// that still names that file, is not checked again and the loader is not
// called: the handle kept is handed back (the loader would hand back its
// library without opening a file).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plugin_loader {

class LibrarySearch;

class SharedObjectFile {
public:
    // Finds the file the loader would take for `path` and checks it: a
    // whole 64-bit ELF shared object of this machine's byte order and
    // architecture, whose program header table and every loadable segment
    // lie inside the file. `path` with a slash names the file itself. A name
    // without one is searched as the loader searches it (the program's run
    // paths, LD_LIBRARY_PATH as the loader read it when the process started,
    // its cache and system folders), passing over, as the loader does, what
    // cannot be opened and files of another ELF class or machine; a name
    // found nowhere is left to the loader. Each library the plug-in needs,
    // and those they need, is looked for where the loader looks for it (see
    // LibrarySearch) unless the loader holds a library by that name: every
    // file at a name the loader would open before it finds one must be a
    // regular file, and the one it takes must be whole. No FIFO is opened in
    // a way that waits.
    explicit SharedObjectFile(const std::string& path);
    // Closes the descriptor of the file checked.
    ~SharedObjectFile();
    SharedObjectFile(const SharedObjectFile&) = delete;
    SharedObjectFile& operator=(const SharedObjectFile&) = delete;

    // Whether the file may be handed to the loader; why not: the file
    // refused and the reason, "file: reason".
    bool ok() const { return m_why.empty(); }
    const std::string& why() const { return m_why; }
    // The file found, for messages: `path`, or for a name without a slash
    // the path found for it.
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
    // again; an open of the loader that waits (a FIFO put at a name after the
    // check) is interrupted and fails the load.
    void* open(int mode, std::string* error) const;
    // Whether the handle open() gives is the one kept for the name (see
    // keep()), which is never to be closed.
    bool kept() const { return m_known; }
    // Keeps the library of a handle open() gave for good (it is never
    // unmapped), and its names as names the loader holds this file by.
    void keep(void* handle) const;

private:
    // Checks the files of the libraries the plug-in needs (see above).
    void checkNeeds(LibrarySearch* search, uint64_t fileSize);
    // Whether the library of a handle the loader gave for loaderPath() was
    // mapped from the file checked.
    bool isLoadedFrom(void* handle) const;
    // A message of the loader with loaderPath() replaced by file().
    std::string shown(const std::string& loaderMessage) const;

    std::string m_file;
    std::string m_loaderPath;
    std::string m_why;
    // loaderPath() names the file checked in the loader already, with the
    // handle kept of its library.
    bool m_known = false;
    void* m_handle = nullptr;
    // The descriptor of the file checked, or -1 (none checked, or refused).
    // Open while this object lives, so that no other file takes its inode;
    // a page of it is mapped, to compare the mapping with the library's.
    int m_fd = -1;
    void* m_page = nullptr;
    // The file checked, as stat names it.
    unsigned long long m_device = 0, m_inode = 0;
    // The names of the libraries the loader will hold for the plug-in's needs.
    std::vector<std::string> m_needs;
};

}  // namespace plugin_loader
