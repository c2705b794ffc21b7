// Running script text in a test's engine heap.
#pragma once
#include <string>

#include "duktape.h"

// Evaluates the code in the heap and answers its value as text, or "ERR: "
// and the error's text when it threw; the value stack is left as it was.
inline std::string evalToString(duk_context* ctx, const std::string& code) {
    std::string out;
    if (duk_peval_string(ctx, code.c_str()) != 0)
        out = std::string("ERR: ") + duk_safe_to_string(ctx, -1);
    else
        out = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    return out;
}
