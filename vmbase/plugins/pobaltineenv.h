#pragma once
#include "duktape.h"
// Per-task plug-in environment (placeholder until plug-ins land).
class PobaltineEnv {
public:
    explicit PobaltineEnv(duk_context* ctx) : m_ctx(ctx) {}
    virtual ~PobaltineEnv() = default;

private:
    duk_context* m_ctx;
};
