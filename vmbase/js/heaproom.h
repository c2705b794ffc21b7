// Room in a task's heap for results that native code builds for a script
// (rows of a query, sets of a file): a cautious estimate of what they take,
// and whether the heap's budget has that much left. A result found too large
// beforehand is refused with a message of its own, before the heap is full:
// at its limit each request is refused only after the engine's collections,
// and the script would get the engine's allocation error instead.
#pragma once
#include <cstdint>

#include "duktape.h"

class JSTask;

namespace js {

// What a plain object built by native code takes beyond its texts: the object
// with its property table.
constexpr uint64_t kObjectHeapBytes = 256;
// Per property: its slot and the header of its value's string (a text's own
// bytes come on top).
constexpr uint64_t kPropertyHeapBytes = 64;

// What an array takes for the value slots of `count` elements (unpacked
// values): its part grows into a new block (about an eighth larger) while the
// old one is still held.
constexpr uint64_t arrayHeapBytes(uint64_t count) { return (count + count / 8 + 16) * 16; }

// The bytes the task's heap budget has left; after one collection when fewer
// than `want` are left.
uint64_t heapRoom(duk_context* ctx, const JSTask* task, uint64_t want);

}  // namespace js
