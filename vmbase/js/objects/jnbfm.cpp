#include "js/objects/jnbfm.h"

#include "js/objects/modemresult.h"
#include "js/scriptvalues.h"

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
    const float kf = static_cast<float>(index);
    if (!NbfmModem::validIndex(kf) || !me->m_modem.use([kf](NbfmModem& m) { return m.configure(kf); }))
        js::throwString(ctx, "%s::configure() error check parameters.", kClass);
    duk_push_true(ctx);
    return 1;
}
