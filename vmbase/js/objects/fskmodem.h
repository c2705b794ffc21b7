// "FSKModem": bytes (or one symbol per byte) into M-ary FSK complex baseband
// (see dsp/fskmodulator.h).
#pragma once
#include <string>

#include "dsp/fskmodulator.h"
#include "js/scriptclass.h"

class FSKModem : public js::ScriptClass<FSKModem> {
public:
    FSKModem(duk_context* ctx, JSTask* task, const char* name) : ScriptClass(ctx, task), m_name(name) {}

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];

    FskModulator& modulator() { return m_mod; }

    duk_ret_t js_configure(duk_context* ctx);
    duk_ret_t js_modulate(duk_context* ctx);
    duk_ret_t js_modulateBits(duk_context* ctx);
    duk_ret_t js_getSamplesPerSymbol(duk_context* ctx);

private:
    duk_ret_t modulateWith(duk_context* ctx, bool symbols);

    std::string m_name;
    bool m_msbFirst = true;  // kept for scripts; modulation cuts bytes from bit 0
    FskModulator m_mod;
};
