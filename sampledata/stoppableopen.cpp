#include "sampledata/stoppableopen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// A writer tries again this often while its FIFO has no reader (nothing
// signals a reader's arrival to a descriptor not yet opened).
constexpr int kRetryMs = 2;
// A reader polls in slices of this length for a writer to come.
constexpr int kSliceMs = 10;

bool stopped(const StopPredicate& stop) { return stop && stop(); }

// Waits until a writer has come to the FIFO fd is the read end of; false
// when the stop came first. Other files need no wait.
bool wait_for_writer(int fd, const StopPredicate& stop) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return true;
    for (;;) {
        // Data, or the hang-up of a writer that came and went; a FIFO that
        // no writer has opened since our open reports neither.
        struct pollfd p = {fd, POLLIN, 0};
        int rc = poll(&p, 1, kSliceMs);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;  // the reads will tell
        if (stopped(stop)) return false;
    }
}

}  // namespace

bool is_fifo_path(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

int stoppable_open(const char* path, int flags, mode_t mode, const StopPredicate& stop) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd >= 0) {
            if ((flags & O_ACCMODE) == O_RDONLY && !wait_for_writer(fd, stop)) {
                ::close(fd);
                errno = ECANCELED;
                return -1;
            }
            int fl = fcntl(fd, F_GETFL);
            if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
            return fd;
        }
        if (errno == EINTR) continue;
        // ENXIO is a FIFO without reader, to be waited for, but also a
        // socket file or a device without its hardware, which never opens.
        int e = errno;
        if (e != ENXIO || !is_fifo_path(path)) {
            errno = e;
            return -1;
        }
        if (stopped(stop)) {
            errno = ECANCELED;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

FILE* stoppable_fopen_read(const char* path, const StopPredicate& stop) {
    int fd = stoppable_open(path, O_RDONLY, 0, stop);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

int open_regular_file(const char* path, bool* notRegular) {
    *notRegular = false;
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            errno = EISDIR;
        else
            *notRegular = true;
        return -1;
    }
    // The path may have been replaced since: the open does not wait, and
    // what was opened is checked again.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool dir = S_ISDIR(st.st_mode);
        ::close(fd);
        if (dir)
            errno = EISDIR;
        else
            *notRegular = true;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
