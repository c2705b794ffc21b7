// Questions about the engine's state that its public interface does not answer.
#pragma once
#include "duktape.h"

// True while the engine runs the finalizer of the object at `idx`: the object
// has become unreachable, or its heap is being destroyed. A native finalizer
// that a script calls itself (through Duktape.fin) sees false.
duk_bool_t duk_ext_is_being_finalized(duk_context* ctx, duk_idx_t idx);
