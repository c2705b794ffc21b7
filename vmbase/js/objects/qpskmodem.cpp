#include "js/objects/qpskmodem.h"

#include "base/numbers.h"
#include "js/objects/modemresult.h"

const js::ClassDef QPSKModem::kClassDef{"QPSKModem", "QPSKModem_ref", "QPSKModem_factory", 1};

const duk_function_list_entry QPSKModem::kMethods[] = {
    {"configure", QPSKModem::method<&QPSKModem::js_configure, js::Absent::Undefined, 1>, DUK_VARARGS},
    {"modulate", QPSKModem::method<&QPSKModem::js_modulate, js::Absent::Undefined, 1>, DUK_VARARGS},
    {nullptr, nullptr, 0}};

// configure({resample_factor, ntaps, rolloff}): absent keys keep the earlier
// values. Settings outside the modulator's ranges answer false and leave the
// modem (and the values the next call starts from) as they were.
duk_ret_t QPSKModem::js_configure(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) {
        duk_push_false(ctx);
        return 1;
    }
    int64_t factor = m_factor, span = m_span;
    double rolloff = m_rolloff, v = 0;
    // A present option must be a number (the engine's type error otherwise).
    const auto strict = modem::NotANumber::TypeError;
    if (modem::numberOption(ctx, "resample_factor", &v, strict)) factor = clampToInteger<int64_t>(v);
    if (modem::numberOption(ctx, "ntaps", &v, strict)) span = clampToInteger<int64_t>(v);
    if (modem::numberOption(ctx, "rolloff", &v, strict)) rolloff = static_cast<float>(v);
    const bool ok = m_mod.configure(factor, span, rolloff);
    if (ok) {
        m_factor = factor;
        m_span = span;
        m_rolloff = rolloff;
    }
    duk_push_boolean(ctx, ok);
    return 1;
}

duk_ret_t QPSKModem::js_modulate(duk_context* ctx) {
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    if (!modem::bufferArg(ctx, 0, &bytes, &n))
        js::throwString(ctx, "%s::modulate() error check parameters.", "QPSKModem");
    if (n == 0) {
        duk_push_int(ctx, 0);
        return 1;
    }
    if (!m_mod.ready()) js::throwString(ctx, "Runtime Error %s::modulate() configure before use", "QPSKModem");
    CpxBlockPtr block = modem::basebandBlock(m_mod.outputLength(n));
    if (!block) return 0;
    m_mod.modulate(bytes, n, block->cpx());
    return modem::pushIQData(ctx, std::move(block), "QPSK");
}
