#include "base/standardoutput.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<bool> g_failed{false};
void (*g_readerGone)() = nullptr;

// Whether the reader of descriptor 1 has gone: the failed flush said so, or,
// for a failure of an earlier write whose error is not known here, the
// descriptor is a pipe without a reader (polled without waiting).
bool reader_gone(int err) {
    if (err == EPIPE) return true;
    if (err != 0) return false;
    struct pollfd p {};
    p.fd = STDOUT_FILENO;
    p.events = POLLOUT;
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

[[noreturn]] void end_by_sigpipe() {
    if (g_readerGone) g_readerGone();
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
    // Not reached: the default action of SIGPIPE ends the process.
    _exit(128 + SIGPIPE);
}
}  // namespace

void StandardOutput::flush() {
    // The caller's errno is kept: a line may be printed between a failed call and its report.
    const int saved = errno;
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    const int err = flushed ? 0 : errno;
    errno = saved;
    if (flushed && !ferror(stdout)) return;
    // Each failure is looked at (a later one may be the reader's end), but
    // told only once.
    clearerr(stdout);
    if (reader_gone(err)) end_by_sigpipe();
    if (g_failed.exchange(true)) return;
    fprintf(stderr, "Error writing standard output: %s\n", strerror(err ? err : EIO));
    fflush(stderr);
}

bool StandardOutput::failed() { return g_failed.load(); }

void StandardOutput::onReaderGone(void (*end)()) { g_readerGone = end; }
