// Small helpers shared by every subsystem: wall-clock time, numbers with
// k/M/G suffixes, random UUIDs and a sleep that survives signals.
#pragma once
#include <cstdint>
#include <string>

// Milliseconds since the Unix epoch (wall clock).
int64_t nowMs();

// A number with an optional k, M or G suffix. Malformed input ends the
// process with status 1 after a message that starts with `prefix`.
uint32_t parseNumberArgument(const char* text, const char* prefix);

// Like parseNumberArgument, but reports malformed input through `ok`
// instead of ending the process (the message is printed all the same).
uint32_t parseNumberArgumentChecked(const char* text, const char* prefix, bool* ok);

// Random version-4 UUID text (36 characters, lower-case).
std::string makeUuid();

// Sleeps for the given time; a sleep interrupted by a signal resumes for the
// time that remains.
void sleepMs(int64_t ms);
void sleepUs(int64_t us);
