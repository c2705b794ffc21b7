#include "sampledata/fifopacing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "base/clock.h"

namespace {
constexpr int64_t kFifoPollUs = 100;

// True when the FIFO has no reader any more. The write end of a pipe without
// readers reports an error; the bytes the reader left unread still count as
// waiting, so the room never grows.
bool reader_gone(int fd) {
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}
}  // namespace

int fifo_prepare(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    return fcntl(fd, F_GETPIPE_SZ);
}

FifoWriteResult fifo_write_paced(int fd, int* pipeSize, const char* data, size_t bytes, size_t total,
                                 const StopPredicate& cancelled) {
    const auto stop = [&] { return cancelled && cancelled(); };
    int size = fcntl(fd, F_GETPIPE_SZ);  // the reader may have resized it
    if (size > 0) *pipeSize = size;
    size_t chunk = total < kFifoChunk ? total : kFifoChunk;
    if (*pipeSize > 0 && chunk > static_cast<size_t>(*pipeSize)) chunk = static_cast<size_t>(*pipeSize);
    while (bytes > 0) {
        int waiting = 0;
        while (ioctl(fd, FIONREAD, &waiting) == 0 && *pipeSize - waiting < static_cast<int>(chunk)) {
            if (reader_gone(fd)) return FIFO_READER_GONE;
            if (stop()) return FIFO_CANCELLED;
            sleepUs(kFifoPollUs);
        }
        size_t want = bytes < chunk ? bytes : chunk;
        ssize_t n = ::write(fd, data, want);
        if (n > 0) {
            data += n;
            bytes -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (reader_gone(fd)) return FIFO_READER_GONE;
            if (stop()) return FIFO_CANCELLED;
            sleepUs(kFifoPollUs);
            continue;
        }
        if (n < 0 && errno == EPIPE) return FIFO_READER_GONE;
        return FIFO_FAILED;
    }
    return FIFO_WRITTEN;
}
