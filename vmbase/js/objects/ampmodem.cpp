/*
 * Implements AMPModem's configure method. It reads an options object for a modulation index and a
 * type, checks the index, and announces the chosen type. It then hands these to the shared modem
 * under the share's lock. It throws on bad arguments, an unknown type or a configuration the modem
 * refuses.
 */
#include "js/objects/ampmodem.h"

#include <cstring>

#include "base/diag.h"
#include "js/objects/modemresult.h"
#include "js/scriptvalues.h"

namespace {

const char* const kConfigureSignature = "bool AMPModem::configure(duk_context*)";

}  // namespace

duk_ret_t AMPModem::js_configure(duk_context* ctx) {
    // Arguments are checked before this; an object without a native modem then returns undefined.
    if (duk_get_top(ctx) != 1 || !duk_is_object(ctx, 0))
        js::throwString(ctx, "%s::configure() error check parameters.", kClass);
    AMPModem* me = self(ctx);
    if (!me) return 0;
    // Every configure starts from upper sideband with the carrier kept.
    double index = 0.6f;
    uint32_t type = AmModem::USB;
    bool suppressed = false;
    const char* announce = nullptr;
    double v = 0.0;
    // A modulation_index option, when given, replaces the 0.6 default, rounded to single
    // precision.
    if (modem::numberOption(ctx, "modulation_index", &v)) index = static_cast<float>(v);
    if (duk_has_prop_string(ctx, 0, "type")) {
        duk_get_prop_string(ctx, 0, "type");
        const char* t = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : nullptr;
        if (t && strcmp(t, "AM") == 0) {
            type = AmModem::DSB;
            announce = " set LIQUID_AMPMODEM_DSB\n";
        } else if (t && strcmp(t, "USB") == 0) {
            type = AmModem::USB;
            suppressed = true;
            announce = " set LIQUID_AMPMODEM_USB \n";
        } else if (t && strcmp(t, "LSB") == 0) {
            type = AmModem::LSB;
            suppressed = true;
            announce = " set LIQUID_AMPMODEM_LSB\n";
        } else {
            js::throwString(ctx, "Runtime Error %s::configure() modulation error-use AM/USB/LSB", kClass);
        }
        duk_pop(ctx);
    }
    // The library takes indices in (0, 1] only; any other is refused here,
    // and the modem keeps its settings and objects.
    if (!AmModem::validIndex(static_cast<float>(index)))
        js::throwString(ctx, "%s::configure() error check parameters.", kClass);
    // Only an explicit type is announced; the default upper sideband configures silently.
    if (announce) diag_err("%s%s", kConfigureSignature, announce);
    const float kf = static_cast<float>(index);
    // Runs under the share's lock, serialised with any DDC demodulating through the same modem; a
    // false return throws the parameter error.
    if (!me->m_modem.use([&](AmModem& m) { return m.configure(kf, type, suppressed); }))
        js::throwString(ctx, "%s::configure() error check parameters.", kClass);
    duk_push_true(ctx);
    return 1;
}
