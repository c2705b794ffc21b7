#include "js/objects/jnbfm.h"

#include "js/jstask.h"
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"
#include "js/objects/modemresult.h"
#include "js/scriptvalues.h"

namespace {

const char* const kClass = "NBFM";
const js::ClassDef kDef{"NBFM", "NBFM_ref", "NBFM_factory", 1};

const duk_function_list_entry kMethods[] = {
    {"configure", JNbfm::js_configure, DUK_VARARGS},
    {"modulate", JNbfm::js_modulate, 1},
    {"demodulate", JNbfm::js_demodulate, 1},
    {nullptr, nullptr, 0},
};

}  // namespace

JNbfm::JNbfm(duk_context* ctx, JSTask* task, const char* name)
    : ScriptClass(ctx, task), m_name(name ? name : ""), m_modem(std::make_shared<NbfmModem>()) {}

const js::ClassDef& JNbfm::classDef() { return kDef; }
const duk_function_list_entry* JNbfm::methods() { return kMethods; }

JNbfm* JNbfm::construct(duk_context* ctx, js::ClassHolder<JNbfm>& holder) {
    if (duk_is_string(ctx, 0)) return new JNbfm(ctx, holder.task(), duk_get_string(ctx, 0));
    return nullptr;
}

duk_ret_t JNbfm::js_configure(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) js::throwString(ctx, "%s::configure() error check parameters.", kClass);
    JNbfm* me = self(ctx);
    if (!me) return 0;
    if (!duk_is_object(ctx, 0)) {
        duk_push_false(ctx);
        return 1;
    }
    double index = 0.0;
    if (!modem::numberOption(ctx, "modulation_index", &index)) {
        duk_push_true(ctx);
        return 1;
    }
    // The library takes indices in (0, 1] only; any other is refused here,
    // and the modem keeps its index and objects.
    if (!NbfmModem::validIndex(static_cast<float>(index)) || !me->m_modem->configure(static_cast<float>(index)))
        js::throwString(ctx, "%s::configure() error check parameters.", kClass);
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JNbfm::js_modulate(duk_context* ctx) {
    JNbfm* me = self(ctx);
    if (duk_get_top(ctx) != 1 || !me) return 0;
    if (!FloatData::isFloatData(ctx, 0))
        js::throwString(ctx, "%s::modulate() expecting Samples parameter here", kClass);
    FloatData* fd = FloatData::fromStack(ctx, 0);
    FloatBlock* in = fd ? fd->getBlock() : nullptr;
    if (!in || in->length == 0) {
        duk_push_int(ctx, 0);
        return 1;
    }
    CpxBlockPtr out(me->m_modem->modulate(in));
    if (!out) return 0;
    IQData* iq = IQData::push(ctx, js::taskOf(ctx), kClass);
    iq->setBlock(out.release());
    return 1;
}

duk_ret_t JNbfm::js_demodulate(duk_context* ctx) {
    JNbfm* me = self(ctx);
    if (duk_get_top(ctx) != 1 || !me || !IQData::isIQData(ctx, 0)) return 0;
    IQData* iq = IQData::fromStack(ctx, 0);
    CpxBlock* in = iq ? iq->getBlock(true) : nullptr;
    if (!in || !in->floatdata) return 0;
    FloatBlockPtr out(me->m_modem->demodulate(in));
    if (!out) return 0;
    FloatData* fd = FloatData::push(ctx, js::taskOf(ctx), kClass);
    fd->setBlock(out.release());
    return 1;
}
