// Whether a file is a whole ELF shared object for this machine, read before
// the dynamic loader maps it: the loader maps the file's loadable segments
// and touches their pages, and a page beyond the end of a cut file ends the
// whole process (SIGBUS) instead of failing the load.
#pragma once
#include <string>

namespace plugin_loader {

// True when `path` can be opened and is a whole 64-bit ELF shared object of
// this machine's byte order and architecture: its program header table and
// every loadable segment lie inside the file. False, with the reason in
// `why`, when the file is opened but is no such object. A file that cannot
// be opened, and a name without a slash (which the loader searches for), is
// left to the loader (true, `why` empty).
bool checkSharedObjectFile(const std::string& path, std::string* why);

}  // namespace plugin_loader
