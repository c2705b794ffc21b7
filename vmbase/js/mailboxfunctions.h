// The mailbox functions of every script (installed by the task thread).
#pragma once
#include "duktape.h"

duk_ret_t js_MBoxCreate(duk_context* ctx);
duk_ret_t js_MBoxPost(duk_context* ctx);
duk_ret_t js_MBoxCheck(duk_context* ctx);
duk_ret_t js_MBoxExists(duk_context* ctx);
duk_ret_t js_MBoxPop(duk_context* ctx);
duk_ret_t js_MBoxPopWait(duk_context* ctx);
