/*
 * Opens serial devices without blocking and without making them the controlling terminal. It maps
 * baud rates to termios constants, fills termios settings for 8-bit raw or receive-only use, and
 * waits with poll. Writing a whole buffer retries on EINTR, waits in slices while the line is
 * full, and checks the stop predicate between slices.
 */
#include "base/serialline.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool wait_for(int fd, short events, int ms) {
    struct pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        // A signal restarts the poll with its full timeout, so the total wait can exceed ms.
        if (r < 0 && errno == EINTR) continue;
        // A hung-up or failed line counts as ready: the read or write that
        // follows reports it, instead of a poll that answers at once forever.
        return r > 0 && (p.revents & (events | POLLHUP | POLLERR | POLLNVAL));
    }
}

}  // namespace

int open_serial_line(const char* path, int access) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path, access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool serial_speed_constant(int baud, speed_t* out) {
    static const struct {
        int baud;
        speed_t constant;
    } kSpeeds[] = {
        {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800},
    };
    // Only the listed rates convert; any other baud answers false and leaves out untouched.
    for (const auto& s : kSpeeds) {
        if (s.baud == baud) {
            *out = s.constant;
            return true;
        }
    }
    return false;
}

void serial_receiver_mode(struct termios& t, speed_t speed) {
    t.c_cflag &= ~(PARENB | CSTOPB | CRTSCTS | CSIZE);
    t.c_cflag |= CLOCAL | CREAD | CS8;
    // With VMIN 0 and VTIME 10 (tenths of a second), a blocking read returns whatever has arrived,
    // or nothing, within one second.
    t.c_cc[VTIME] = 10;
    t.c_cc[VMIN] = 0;
    // Only the input speed is set here; the output speed stays as it was in t.
    cfsetispeed(&t, speed);
}

void serial_raw_mode(struct termios& t, speed_t speed) {
    t.c_lflag &= ~(ECHO | ECHOE | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_oflag &= ~(OPOST | ONLCR);
    t.c_cflag &= ~(CRTSCTS | PARENB | CSTOPB | CSIZE);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK | IGNBRK);
    t.c_cc[VTIME] = 10;
    t.c_cc[VMIN] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
}

bool serial_wait_readable(int fd, int ms) { return wait_for(fd, POLLIN, ms); }
bool serial_wait_writable(int fd, int ms) { return wait_for(fd, POLLOUT, ms); }

size_t serial_write_all(int fd, const uint8_t* data, size_t n, int sliceMs, const StopPredicate& stop) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            while (!serial_wait_writable(fd, sliceMs)) {
                // stop is checked only after a slice times out, so it takes effect within sliceMs,
                // and the bytes already written are returned.
                if (stop && stop()) return done;
            }
            continue;
        }
        break;  // a failed line, or a write that took nothing
    }
    // Bytes written so far; equals n only when everything went out.
    return done;
}
