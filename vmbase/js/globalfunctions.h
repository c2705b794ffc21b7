/*
 * Declares the script's global functions, engine natives that take their arguments from the value
 * stack and answer how many results they pushed.
 */
#pragma once
#include "duktape.h"

// Installs the global functions of every task, in their fixed order.
void install_global_functions(duk_context* ctx);

duk_ret_t js_exit(duk_context* ctx);
duk_ret_t js_load(duk_context* ctx);
duk_ret_t js_print(duk_context* ctx);
duk_ret_t js_getTID(duk_context* ctx);
duk_ret_t js_argc(duk_context* ctx);
duk_ret_t js_argv(duk_context* ctx);
duk_ret_t js_sleep(duk_context* ctx);
duk_ret_t js_timestamp(duk_context* ctx);
duk_ret_t js_getRunningTime(duk_context* ctx);
duk_ret_t js_createTask(duk_context* ctx);
duk_ret_t js_waitTask(duk_context* ctx);
duk_ret_t js_rename(duk_context* ctx);
