/*
 * Helpers the modem script classes share: bufferArg reads a byte-buffer argument, numberOption
 * reads one key of the options object at index 0, basebandBlock makes the block a modulator fills,
 * and pushIQData or pushFloatData hand the filled block to a new script object.
 * QPSKModem::js_modulate calls bufferArg, basebandBlock and pushIQData in that order, and the
 * block's ownership moves to the pushed object.
 */
#include "js/objects/modemresult.h"

#include <limits>

#include "base/clock.h"
#include "js/binding.h"
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"

namespace modem {

bool bufferArg(duk_context* ctx, duk_idx_t idx, const uint8_t** bytes, size_t* n) {
    if (idx >= duk_get_top(ctx) || !duk_is_buffer_data(ctx, idx)) return false;
    duk_size_t size = 0;
    void* p = duk_get_buffer_data(ctx, idx, &size);
    *bytes = static_cast<const uint8_t*>(p);
    *n = p ? static_cast<size_t>(size) : 0;
    return true;
}

bool numberOption(duk_context* ctx, const char* key, double* out, NotANumber rule) {
    // duk_get_prop_string pushes undefined when the key is absent, so the pop below is needed on
    // both paths to keep the stack balanced.
    const bool found = duk_get_prop_string(ctx, 0, key) != 0;
    if (found) {
        if (rule == NotANumber::TypeError)
            *out = duk_require_number(ctx, -1);
        else
            *out = duk_is_number(ctx, -1) ? duk_get_number(ctx, -1) : std::numeric_limits<double>::quiet_NaN();
    }
    duk_pop(ctx);
    return found;
}

CpxBlockPtr basebandBlock(uint64_t n) {
    // The count is refused before the narrowing casts to uint32_t below.
    if (n > kMaxBlockSamples) return nullptr;
    CpxBlockPtr b(new_cpx_block(static_cast<uint32_t>(n), 1));
    if (!b) return nullptr;
    b->id = 0;
    b->length = static_cast<uint32_t>(n);
    b->centerFrequency = 0;
    b->sampleRate = 0;
    b->timestamp = nowMs();
    return b;
}

// The objects are made for the task of the heap that called, whichever task
// made the modem object.
duk_ret_t pushIQData(duk_context* ctx, CpxBlockPtr block, const char* name) {
    // Returning 0 results gives the script undefined.
    if (!block) return 0;
    IQData* iq = IQData::push(ctx, js::taskOf(ctx), name);
    // setBlock takes the released block, so the caller's pointer no longer owns it.
    if (iq) iq->setBlock(block.release());
    return 1;
}

duk_ret_t pushFloatData(duk_context* ctx, FloatBlockPtr block, const char* name) {
    if (!block) return 0;
    FloatData* fd = FloatData::push(ctx, js::taskOf(ctx), name);
    if (fd) fd->setBlock(block.release());
    return 1;
}

}  // namespace modem
