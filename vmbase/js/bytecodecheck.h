// The shape of the engine's compiled-function dumps (a 0xBF marker, then one
// function record with its constants and inner functions). The engine loads a
// dump without looking at its size, so a dump is walked here first.
#pragma once
#include <cstddef>

// The most deeply nested inner functions a dump may hold.
constexpr unsigned kMaxDumpNesting = 500;

// True when `data` is exactly one well-formed dump: every count and length
// fits in `size` bytes, the records end where the data ends, and nesting stays
// within kMaxDumpNesting. Instructions themselves are not checked.
bool is_whole_bytecode_dump(const void* data, size_t size);
