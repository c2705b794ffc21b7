#include "js/objects/gmskmodem.h"

#include "base/numbers.h"
#include "js/objects/modemresult.h"

namespace {

// An integer option: a value that is not a number reads as 0.
int64_t int_option(duk_context* ctx, const char* key, int64_t fallback) {
    double v = 0.0;
    return modem::numberOption(ctx, key, &v) ? clampToInteger<int64_t>(v) : fallback;
}

}  // namespace

const js::ClassDef GMSKModem::kClassDef{"GMSKModem", "GMSKModem_ref", "GMSKModem_factory", 1};

const duk_function_list_entry GMSKModem::kMethods[] = {
    {"configure", GMSKModem::method<&GMSKModem::js_configure, js::Absent::Undefined, 1>, DUK_VARARGS},
    {"modulate", GMSKModem::method<&GMSKModem::js_modulate, js::Absent::Undefined, 1>, DUK_VARARGS},
    {nullptr, nullptr, 0}};

// configure({sps, delay, bt, msb_first}): absent keys take 2, 2 and 0.25 on
// every call. Settings outside the modulator's ranges answer false and leave
// the modem as it was.
duk_ret_t GMSKModem::js_configure(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) {
        duk_push_false(ctx);
        return 1;
    }
    const int64_t sps = int_option(ctx, "sps", 2);
    const int64_t delay = int_option(ctx, "delay", 2);
    double bt = 0.25;
    if (modem::numberOption(ctx, "bt", &bt)) bt = static_cast<float>(bt);
    bool msb = true;
    if (duk_get_prop_string(ctx, 0, "msb_first")) msb = duk_is_boolean(ctx, -1) ? duk_get_boolean(ctx, -1) != 0 : true;
    duk_pop(ctx);
    const bool ok = m_mod.configure(sps, delay, bt);
    if (ok) m_msbFirst = msb;
    duk_push_boolean(ctx, ok);
    return 1;
}

duk_ret_t GMSKModem::js_modulate(duk_context* ctx) {
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    if (!modem::bufferArg(ctx, 0, &bytes, &n)) return 0;
    if (n == 0) {
        duk_push_int(ctx, 0);
        return 1;
    }
    if (!m_mod.ready()) js::throwString(ctx, "Runtime Error %s::modulate() configure before use", "GMSKModem");
    CpxBlockPtr block = modem::basebandBlock(m_mod.outputLength(n));
    if (!block) return 0;
    m_mod.modulate(bytes, n, block->cpx());
    return modem::pushIQData(ctx, std::move(block), "GMSK");
}
