/*
 * Reads script arguments and option properties from the engine's value stack, and writes
 * properties onto the object on top of it. The option readers push the property, read it and pop
 * it again, so the stack ends as it began. The put writers push a value and store it into the
 * object just below it, which removes the value again.
 */
#include "js/scriptvalues.h"

#include <cerrno>

#include "base/numbers.h"

namespace js {

double argNumber(duk_context* ctx, duk_idx_t idx) { return duk_to_number(ctx, idx); }
int64_t argInt64(duk_context* ctx, duk_idx_t idx) { return clampToInteger<int64_t>(duk_to_number(ctx, idx)); }
uint64_t argUint64(duk_context* ctx, duk_idx_t idx) { return clampToInteger<uint64_t>(duk_to_number(ctx, idx)); }
uint32_t argUint32(duk_context* ctx, duk_idx_t idx) { return clampToInteger<uint32_t>(duk_to_number(ctx, idx)); }

const char* argString(duk_context* ctx, duk_idx_t idx) {
    return duk_is_string(ctx, idx) ? duk_get_string(ctx, idx) : nullptr;
}

bool holdsZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool argWholeText(duk_context* ctx, duk_idx_t idx, std::string* out) {
    if (!duk_is_string(ctx, idx)) return false;
    duk_size_t len = 0;
    const char* s = duk_get_lstring(ctx, idx, &len);
    // The engine's full length is checked, not strlen, so an inner zero is caught: "a\0b" has
    // length 3, holds a zero at index 1 and is refused.
    if (holdsZeroByte(std::string_view(s, len))) {
        errno = EINVAL;
        return false;
    }
    out->assign(s, len);
    return true;
}

bool optNumber(duk_context* ctx, duk_idx_t obj, const char* key, double* out) {
    // The engine pushes a value whether or not the property exists, so the pop below runs on both
    // paths.
    bool found = duk_get_prop_string(ctx, obj, key) != 0;
    if (found) *out = duk_to_number(ctx, -1);
    duk_pop(ctx);
    return found;
}

bool optUint32(duk_context* ctx, duk_idx_t obj, const char* key, uint32_t* out) {
    bool found = duk_get_prop_string(ctx, obj, key) != 0;
    if (found) *out = duk_to_uint32(ctx, -1);
    duk_pop(ctx);
    return found;
}

bool optString(duk_context* ctx, duk_idx_t obj, const char* key, std::string* out) {
    duk_get_prop_string(ctx, obj, key);
    // Unlike optNumber, a property of another type counts as absent here and leaves out untouched.
    const char* s = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : nullptr;
    if (s) *out = s;
    duk_pop(ctx);
    return s != nullptr;
}

void putNumber(duk_context* ctx, const char* key, double value) {
    duk_push_number(ctx, value);
    // The object sits at -2 because the value was just pushed above it.
    duk_put_prop_string(ctx, -2, key);
}

void putInt(duk_context* ctx, const char* key, int value) {
    duk_push_int(ctx, value);
    duk_put_prop_string(ctx, -2, key);
}

void putBool(duk_context* ctx, const char* key, bool value) {
    duk_push_boolean(ctx, value);
    duk_put_prop_string(ctx, -2, key);
}

void putString(duk_context* ctx, const char* key, const char* text) {
    duk_push_string(ctx, text);
    duk_put_prop_string(ctx, -2, key);
}

}  // namespace js
