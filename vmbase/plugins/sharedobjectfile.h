// Whether a file is a whole ELF shared object for this machine, read before
// the dynamic loader maps it: the loader maps the file's loadable segments
// and touches their pages, and a page beyond the end of a cut file ends the
// whole process (SIGBUS) instead of failing the load.
#pragma once
#include <string>

namespace plugin_loader {

// True when the file the loader would take for `path` can be opened and is
// a whole 64-bit ELF shared object of this machine's byte order and
// architecture: its program header table and every loadable segment lie
// inside the file. False, with the reason in `why`, when that file is no
// such object, or is no regular file (a FIFO is not opened in a way that
// waits). `*file` is set to the path to hand to the loader: `path` itself
// when it holds a slash; for a name without one, the first folder of
// LD_LIBRARY_PATH (as the loader read it when the process started) that
// holds the name, joined with it. A file that cannot be opened, and a name
// no such folder holds (the loader's cache and system folders), is left to
// the loader (true, `why` empty, `*file` is `path`).
bool checkSharedObjectFile(const std::string& path, std::string* file, std::string* why);

}  // namespace plugin_loader
