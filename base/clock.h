// Time: the wall clock in milliseconds, a monotonic clock for elapsed times,
// and sleeps that survive signals.
#pragma once
#include <cstdint>

// Milliseconds since the Unix epoch (wall clock).
int64_t nowMs();

// Milliseconds of a monotonic clock: for measuring waits, never for stamps.
int64_t steadyMs();

// Sleeps for the given time; a sleep interrupted by a signal resumes for the
// time that remains.
void sleepMs(int64_t ms);
void sleepUs(int64_t us);
