#include "js/objects/ampmodem.h"

#include <cstring>

#include "base/diag.h"
#include "js/jstask.h"
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"
#include "js/objects/modemresult.h"
#include "js/scriptvalues.h"

namespace {

const char* const kClass = "AMPModem";
const char* const kConfigureSignature = "bool AMPModem::configure(duk_context*)";
const js::ClassDef kDef{"AMPModem", "AMPModem_ref", "AMPModem_factory", 1};

const duk_function_list_entry kMethods[] = {
    {"configure", AMPModem::js_configure, DUK_VARARGS},
    {"modulate", AMPModem::js_modulate, 1},
    {"demodulate", AMPModem::js_demodulate, 1},
    {nullptr, nullptr, 0},
};

}  // namespace

AMPModem::AMPModem(duk_context* ctx, JSTask* task, const char* name)
    : ScriptClass(ctx, task), m_name(name ? name : ""), m_modem(std::make_shared<AmModem>()) {}

const js::ClassDef& AMPModem::classDef() { return kDef; }
const duk_function_list_entry* AMPModem::methods() { return kMethods; }

AMPModem* AMPModem::construct(duk_context* ctx, js::ClassHolder<AMPModem>& holder) {
    if (duk_is_string(ctx, 0)) return new AMPModem(ctx, holder.task(), duk_get_string(ctx, 0));
    return nullptr;
}

duk_ret_t AMPModem::js_configure(duk_context* ctx) {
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
    if (announce) diag_err("%s%s", kConfigureSignature, announce);
    if (!me->m_modem->configure(static_cast<float>(index), type, suppressed))
        js::throwString(ctx, "%s::configure() error check parameters.", kClass);
    duk_push_true(ctx);
    return 1;
}

duk_ret_t AMPModem::js_modulate(duk_context* ctx) {
    AMPModem* me = self(ctx);
    if (duk_get_top(ctx) != 1 || !me || !FloatData::isFloatData(ctx, 0)) return 0;
    if (!me->m_modem->isConfigured()) js::throwString(ctx, "Runtime Error %s::modulate() configure before use", kClass);
    FloatData* fd = FloatData::fromStack(ctx, 0);
    FloatBlock* in = fd ? fd->getBlock() : nullptr;
    if (!in || in->length == 0) {
        duk_push_int(ctx, 0);
        return 1;
    }
    CpxBlockPtr out(me->m_modem->modulate(in));
    if (!out) return 0;
    IQData* iq = IQData::push(ctx, js::taskOf(ctx), "AMPMOD");
    iq->setBlock(out.release());
    return 1;
}

duk_ret_t AMPModem::js_demodulate(duk_context* ctx) {
    AMPModem* me = self(ctx);
    if (duk_get_top(ctx) != 1 || !me || !IQData::isIQData(ctx, 0)) return 0;
    if (!me->m_modem->isConfigured())
        js::throwString(ctx, "Runtime Error %s::demodulate() configure before use", kClass);
    IQData* iq = IQData::fromStack(ctx, 0);
    CpxBlock* in = iq ? iq->getBlock(true) : nullptr;
    if (!in || !in->floatdata) return 0;
    FloatBlockPtr out(me->m_modem->demodulate(in));
    if (!out) return 0;
    FloatData* fd = FloatData::push(ctx, js::taskOf(ctx), "NBFM");
    fd->setBlock(out.release());
    return 1;
}
