// Descriptors 0, 1 and 2 are open before anything else of the program runs.
//
// A program started with one of them closed (`2>&-`, `>&-`, as some
// supervisors do) would give that number to the next file it opens, and
// from then on its error lines or printed lines would be written into that
// file (a recording, a database). Each of them that is not open is opened on
// /dev/null here; without /dev/null, on the root folder for no reading or
// writing at all, so that a write to it fails and is told as such.
//
// This runs from the executable's pre-initialisation array: before the
// initialisers of its libraries (the allocator's among them) and its static
// objects, and before main. It uses system calls only.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {
void open_standard_streams(int, char**, char**) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, the ones below it being open.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) opened = open("/", O_PATH);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}
}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const g_openStandardStreams)(int, char**,
                                                                                              char**) =
    open_standard_streams;
