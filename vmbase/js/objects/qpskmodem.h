// "QPSKModem": bytes into root-raised-cosine shaped QPSK complex baseband
// (see dsp/qpskmodulator.h).
#pragma once
#include <string>

#include "dsp/qpskmodulator.h"
#include "js/scriptclass.h"

class QPSKModem : public js::ScriptClass<QPSKModem> {
public:
    QPSKModem(duk_context* ctx, JSTask* task, const char* name) : ScriptClass(ctx, task), m_name(name) {}

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];

    QpskModulator& modulator() { return m_mod; }

    duk_ret_t js_configure(duk_context* ctx);
    duk_ret_t js_modulate(duk_context* ctx);

private:
    std::string m_name;
    // The settings the next configure starts from (absent keys keep them).
    int64_t m_factor = 2;
    int64_t m_span = 17;
    double m_rolloff = 0.35;
    QpskModulator m_mod;
};
