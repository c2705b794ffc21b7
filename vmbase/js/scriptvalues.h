// Reading script values as arguments and options, and writing properties.
//
// The number readers convert like the engine (a value's valueOf runs once)
// and then through base/numbers.h: NaN gives 0, values beyond the type's
// range its nearest bound, anything else its truncation towards zero.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "duktape.h"

namespace js {

// ---- arguments ----------------------------------------------------------

double argNumber(duk_context* ctx, duk_idx_t idx);
int64_t argInt64(duk_context* ctx, duk_idx_t idx);
uint64_t argUint64(duk_context* ctx, duk_idx_t idx);
uint32_t argUint32(duk_context* ctx, duk_idx_t idx);
// The text of a string argument; null when the value is not a string.
const char* argString(duk_context* ctx, duk_idx_t idx);
// Whether the text holds a zero byte: a C interface, which reads a text up to
// its first zero byte, would see a shorter, other text.
bool holdsZeroByte(std::string_view text);
// The text of a string argument handed to a C interface that reads it up to
// its first zero byte (a program's argument, SQL), every byte of it. False
// when the value is not a string, and, with errno EINVAL, when the text holds
// a zero byte.
bool argWholeText(duk_context* ctx, duk_idx_t idx, std::string* out);
// The text of a string argument that names a file: argWholeText, since a
// name holding a zero byte would name another file.
inline bool argPath(duk_context* ctx, duk_idx_t idx, std::string* out) { return argWholeText(ctx, idx, out); }

// ---- options: properties of the object at `obj` --------------------------

// The property's number; false when the object has no such property.
bool optNumber(duk_context* ctx, duk_idx_t obj, const char* key, double* out);
// The property as the engine's unsigned 32-bit integer (modulo 2^32); false
// when the object has no such property.
bool optUint32(duk_context* ctx, duk_idx_t obj, const char* key, uint32_t* out);
// The text of a string property up to its first zero character (what the C
// interfaces below take); false when the property is absent or no string.
bool optString(duk_context* ctx, duk_idx_t obj, const char* key, std::string* out);

// ---- properties of the object on top of the stack ------------------------

void putNumber(duk_context* ctx, const char* key, double value);
void putInt(duk_context* ctx, const char* key, int value);
void putBool(duk_context* ctx, const char* key, bool value);
// A null text is stored as null, as the engine pushes it.
void putString(duk_context* ctx, const char* key, const char* text);

}  // namespace js
