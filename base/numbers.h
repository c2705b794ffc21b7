// Numbers given as text: a count with an optional k, M or G suffix.
#pragma once
#include <cstdint>

// A number with an optional k, M or G suffix. Malformed input ends the
// process with status 1 after a message that starts with `prefix`.
uint32_t parseNumberArgument(const char* text, const char* prefix);

// Like parseNumberArgument, but reports malformed input through `ok`
// instead of ending the process (the message is printed all the same).
uint32_t parseNumberArgumentChecked(const char* text, const char* prefix, bool* ok);
