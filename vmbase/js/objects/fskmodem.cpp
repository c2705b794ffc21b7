/*
 * FSKModem exposes an FskModulator to scripts. configure checks the options and reconfigures the
 * modulator, while modulate and modulateBits share one path that turns a buffer into a new IQData
 * of complex baseband. getSamplesPerSymbol reads the modulator's current setting. The settings
 * live in the modulator between calls, so each modulation uses whatever the last successful
 * configure set.
 */
#include "js/objects/fskmodem.h"

#include "base/numbers.h"
#include "js/objects/modemresult.h"

namespace {

// throwString does not return, so callers need no code after a failed check.
[[noreturn]] void configure_error(duk_context* ctx) {
    js::throwString(ctx, "%s::configure() error check parameters.", "FSKModem");
}

}  // namespace

const js::ClassDef FSKModem::kClassDef{"FSKModem", "FKModem_ref", "FSKModem_factory", 1};

const duk_function_list_entry FSKModem::kMethods[] = {
    {"configure", FSKModem::method<&FSKModem::js_configure>, DUK_VARARGS},
    {"modulate", FSKModem::method<&FSKModem::js_modulate, js::Absent::Undefined, 1>, DUK_VARARGS},
    {"modulateBits", FSKModem::method<&FSKModem::js_modulateBits, js::Absent::Undefined, 1>, DUK_VARARGS},
    {"getSamplesPerSymbol", FSKModem::method<&FSKModem::js_getSamplesPerSymbol, js::Absent::Zero>, 0},
    {nullptr, nullptr, 0}};

// configure({sps, bps, spacing, msb_first}): absent keys take 0, 1 and 0.45 on
// every call; samples per symbol below 2^bps are raised to it. Settings
// outside the modulator's ranges throw the configure error and leave the
// modem as it was.
duk_ret_t FSKModem::js_configure(duk_context* ctx) {
    // Exactly one argument, and it must be an object.
    if (duk_get_top(ctx) != 1 || !duk_is_object(ctx, 0)) configure_error(ctx);
    int64_t sps = 0, bps = 1;
    double spacing = 0.45;
    double v = 0.0;
    if (modem::numberOption(ctx, "sps", &v)) sps = clampToInteger<int64_t>(v);
    if (modem::numberOption(ctx, "bps", &v)) bps = clampToInteger<int64_t>(v);
    modem::numberOption(ctx, "spacing", &spacing);
    bool msb = true;
    // A missing or non-boolean msb_first reads as true. The pop is needed either way, because the
    // property read always pushes a value.
    if (duk_get_prop_string(ctx, 0, "msb_first")) msb = duk_is_boolean(ctx, -1) ? duk_get_boolean(ctx, -1) != 0 : true;
    duk_pop(ctx);
    // bps is checked before the shift, so the shift count stays within the modulator's limit.
    if (bps < 1 || bps > FskModulator::kMaxBitsPerSymbol) configure_error(ctx);
    // Example: bps 3 with sps 5 is raised to 8, so each symbol spans at least as many samples as
    // there are tones.
    if (sps < (int64_t(1) << bps)) sps = int64_t(1) << bps;
    if (!m_mod.configure(bps, sps, spacing)) configure_error(ctx);
    // msb_first is stored only after the modulator accepts the settings, so a throw leaves it
    // unchanged.
    m_msbFirst = msb;
    duk_push_true(ctx);
    return 1;
}

duk_ret_t FSKModem::modulateWith(duk_context* ctx, bool symbols) {
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    // A non-buffer argument answers undefined from modulateBits but throws from modulate.
    if (!modem::bufferArg(ctx, 0, &bytes, &n)) {
        if (symbols) return 0;
        js::throwString(ctx, "%s::modulate() error check parameters.", "FSKModem");
    }
    if (n == 0) {
        duk_push_int(ctx, 0);
        return 1;
    }
    // Before the first configure the block has no samples.
    const uint64_t len = symbols ? m_mod.symbolsLength(n) : m_mod.bytesLength(n);
    CpxBlockPtr block = modem::basebandBlock(len);
    // If the block cannot be allocated, the call answers undefined.
    if (!block) return 0;
    if (symbols) {
        m_mod.modulateSymbols(bytes, n, block->cpx());
    } else {
        m_mod.modulate(bytes, n, block->cpx());
    }
    return modem::pushIQData(ctx, std::move(block), "FSK");
}

duk_ret_t FSKModem::js_modulate(duk_context* ctx) { return modulateWith(ctx, false); }
duk_ret_t FSKModem::js_modulateBits(duk_context* ctx) { return modulateWith(ctx, true); }

duk_ret_t FSKModem::js_getSamplesPerSymbol(duk_context* ctx) {
    duk_push_uint(ctx, m_mod.samplesPerSymbol());
    return 1;
}
