// "AFSKModem": an array of bit values (one byte per bit) into two-tone audio
// without framing (see dsp/afskbitmodulator.h).
#pragma once
#include <string>

#include "dsp/afskbitmodulator.h"
#include "js/scriptclass.h"

class JAFSK : public js::ScriptClass<JAFSK> {
public:
    JAFSK(duk_context* ctx, JSTask* task, const char* name) : ScriptClass(ctx, task), m_name(name) {}

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];

    const AfskBitSettings& settings() const { return m_settings; }
    FloatBlock* modulateBits(const uint8_t* bits, size_t n) { return afsk_modulate_bits(m_settings, bits, n); }

    duk_ret_t js_configure(duk_context* ctx);
    static duk_ret_t js_modulateBits(duk_context* ctx);

private:
    std::string m_name;
    AfskBitSettings m_settings;
};
