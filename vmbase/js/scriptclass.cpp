/*
 * Turns an Absent default into the value a method pushes when `this` has no native object.
 */
#include "js/scriptclass.h"

namespace js {

duk_ret_t answerAbsent(duk_context* ctx, Absent a) {
    switch (a) {
        // Nothing is pushed here, and returning zero results makes the call answer undefined.
        case Absent::Undefined: return 0;
        case Absent::False: duk_push_false(ctx); break;
        case Absent::Zero: duk_push_int(ctx, 0); break;
        case Absent::EmptyString: duk_push_string(ctx, ""); break;
        case Absent::Null: duk_push_null(ctx); break;
        case Absent::EmptyObject: duk_push_object(ctx); break;
        case Absent::EmptyArray: duk_push_array(ctx); break;
    }
    return 1;
}

}  // namespace js
