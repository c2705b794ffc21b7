// What the modem classes share: reading a byte-buffer argument, the block a
// modulator writes into, and handing results to the calling task's heap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "duktape.h"
#include "sampledata/cpxblock.h"

namespace modem {

// The bytes of a buffer value (plain buffer or buffer object) at idx; false
// when the value is no buffer. An empty buffer answers true with n = 0.
bool bufferArg(duk_context* ctx, duk_idx_t idx, const uint8_t** bytes, size_t* n);

// A one-channel float block of n samples (length n, zeroed) as modulators
// make them: block id 0, centre 0, sample rate 0, timestamp now. Null when n
// passes the block limit or the memory cannot be had.
CpxBlockPtr basebandBlock(uint64_t n);

// How configure reads a numeric option whose value is not a number: as NaN
// (which the range checks then refuse; an integer option gets 0), or by
// raising the engine's type error. A text or a truth value is never
// converted to the number it spells.
enum class NotANumber { ReadsNaN, TypeError };
// The numeric option `key` of the options object at index 0; false (out
// untouched) when the object has no such property.
bool numberOption(duk_context* ctx, const char* key, double* out, NotANumber rule = NotANumber::ReadsNaN);

// Pushes a new IQData of the calling heap's task holding the block, or
// undefined without a block. Answers the result count (1).
duk_ret_t pushIQData(duk_context* ctx, CpxBlockPtr block, const char* name);
// The same with a FloatData.
duk_ret_t pushFloatData(duk_context* ctx, FloatBlockPtr block, const char* name);

}  // namespace modem
