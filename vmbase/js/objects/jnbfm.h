// "NBFM": narrow-band FM modulation and demodulation for scripts, and a
// demodulator that a "DDC" can use. The modem itself is shared: a DDC that
// was given it keeps it alive for as long as it uses it.
#pragma once
#include <memory>
#include <string>

#include "dsp/nbfmmodem.h"
#include "js/scriptclass.h"

class JNbfm : public js::ScriptClass<JNbfm> {
public:
    JNbfm(duk_context* ctx, JSTask* task, const char* name);

    static const js::ClassDef& classDef();
    static const duk_function_list_entry* methods();
    static JNbfm* construct(duk_context* ctx, js::ClassHolder<JNbfm>& holder);

    static bool isNBFM(duk_context* ctx, duk_idx_t idx) { return isInstance(ctx, idx); }

    const std::shared_ptr<NbfmModem>& modem() const { return m_modem; }
    const char* getName() const { return m_name.c_str(); }

    // configure checks its argument count before anything else; modulate
    // and demodulate answer undefined for a wrong count: static functions.
    static duk_ret_t js_configure(duk_context* ctx);
    static duk_ret_t js_modulate(duk_context* ctx);
    static duk_ret_t js_demodulate(duk_context* ctx);

private:
    std::string m_name;
    std::shared_ptr<NbfmModem> m_modem;
};
