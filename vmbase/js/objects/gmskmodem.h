// "GMSKModem": bytes into GMSK complex baseband (see dsp/gmskmodulator.h).
#pragma once
#include <string>

#include "dsp/gmskmodulator.h"
#include "js/scriptclass.h"

class GMSKModem : public js::ScriptClass<GMSKModem> {
public:
    GMSKModem(duk_context* ctx, JSTask* task, const char* name) : ScriptClass(ctx, task), m_name(name) {}

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];

    GmskModulator& modulator() { return m_mod; }

    duk_ret_t js_configure(duk_context* ctx);
    duk_ret_t js_modulate(duk_context* ctx);

private:
    std::string m_name;
    bool m_msbFirst = true;  // kept for scripts; modulation sends bit 0 first
    GmskModulator m_mod;
};
