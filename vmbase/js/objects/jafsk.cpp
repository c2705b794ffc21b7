#include "js/objects/jafsk.h"

#include <algorithm>

#include "base/diag.h"
#include "base/numbers.h"
#include "js/objects/modemresult.h"

namespace {

[[noreturn]] void configure_error(duk_context* ctx) {
    js::throwString(ctx, "%s::configure() error check parameters.", "AFSKModem");
}

}  // namespace

const js::ClassDef JAFSK::kClassDef{"AFSKModem", "AFSKModem_ref", "AFSK_factory", 1};

const duk_function_list_entry JAFSK::kMethods[] = {
    {"configure", JAFSK::method<&JAFSK::js_configure>, DUK_VARARGS},
    {"modulateBits", JAFSK::js_modulateBits, DUK_VARARGS},
    {nullptr, nullptr, 0}};

// configure({bit_rate, low_tone, high_tone}): 300 Bd takes the tones 1600 and
// 1800 Hz, 1200 Bd 1200 and 2200 Hz; tones given override them. The sample
// rate is the larger of 48 kHz and three times the high tone. A bit rate or
// tones that make no signal throw the configure error and change nothing.
duk_ret_t JAFSK::js_configure(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) configure_error(ctx);
    if (!duk_is_object(ctx, 0)) {
        duk_push_false(ctx);
        return 1;
    }
    AfskBitSettings s = m_settings;
    // A present option must be a number (the engine's type error otherwise).
    const auto strict = modem::NotANumber::TypeError;
    double v = 0.0;
    if (modem::numberOption(ctx, "bit_rate", &v, strict)) {
        if (!fitsInteger<int>(v)) configure_error(ctx);
        s.bitRate = clampToInteger<int>(v);
        if (s.bitRate == 300) {
            s.lowTone = 1600.0f;
            s.highTone = 1800.0f;
        } else if (s.bitRate == 1200) {
            s.lowTone = 1200.0f;
            s.highTone = 2200.0f;
        }
    }
    if (modem::numberOption(ctx, "low_tone", &v, strict)) s.lowTone = static_cast<float>(v);
    if (modem::numberOption(ctx, "high_tone", &v, strict)) s.highTone = static_cast<float>(v);
    if (s.lowTone > s.highTone) std::swap(s.lowTone, s.highTone);
    s.sampleRate = std::max(48000.0f, 3.0f * s.highTone);
    if (!afsk_settings_valid(s)) configure_error(ctx);
    m_settings = s;
    diag_out("%s() : bitrate:%d, tones : %.1f - %.1f\n", "bool JAFSK::configure(duk_context*)", s.bitRate,
             static_cast<double>(s.lowTone), static_cast<double>(s.highTone));
    duk_push_true(ctx);
    return 1;
}

// modulateBits(bits): the argument is looked at before the object, so that an
// empty buffer answers 0 whether or not there is a native object.
duk_ret_t JAFSK::js_modulateBits(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) return 0;
    const uint8_t* bits = nullptr;
    size_t n = 0;
    if (!modem::bufferArg(ctx, 0, &bits, &n) || n == 0) {
        duk_push_int(ctx, 0);
        return 1;
    }
    JAFSK* me = self(ctx);
    if (!me) return 0;
    return modem::pushFloatData(ctx, FloatBlockPtr(me->modulateBits(bits, n)), "NBFM");
}
