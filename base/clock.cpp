/*
 * Reads the wall clock through gettimeofday and a monotonic clock through steady_clock, both in
 * milliseconds, and sleeps with nanosleep, resuming with the time left whenever a signal
 * interrupts it.
 */
#include "base/clock.h"

#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <ctime>

int64_t nowMs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleepUs(int64_t us) {
    if (us <= 0) return;
    struct timespec req, rem;
    // 1,500,000 us splits into 1 s and 500,000,000 ns.
    req.tv_sec = static_cast<time_t>(us / 1000000);
    req.tv_nsec = static_cast<long>((us % 1000000) * 1000);
    while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}

void sleepMs(int64_t ms) { sleepUs(ms * 1000); }
