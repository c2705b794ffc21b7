// The engine's translation unit: the shipped source, then the additions that
// need its internals.
#include "duktape.cpp"

#include "dukext.h"

duk_bool_t duk_ext_is_being_finalized(duk_context* ctx, duk_idx_t idx) {
    duk_hobject* h = duk_get_hobject(ctx, idx);
    return h != NULL && DUK_HEAPHDR_HAS_FINALIZED(reinterpret_cast<duk_heaphdr*>(h));
}
