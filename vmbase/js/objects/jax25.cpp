/*
 * Registers the script class "AX25", whose constructor takes a speed and an optional G3RUH flag;
 * setFrom, setTo and setData fill the frame's fields, and modulate or modulateFSK pass them to the
 * AX.25 modem, which answers audio or IQ samples. Each modulation sets up a new modem state from
 * the stored speed index and G3RUH flag, so all configuration lives in the object's fields. Both
 * callsigns must be set before modulating, or the script methods throw.
 */
#include "js/objects/jax25.h"

#include "base/numbers.h"
#include "js/objects/modemresult.h"

namespace {

// Maps a baud rate to the speed index given to ax25_modem_setup: 0 to 3 for 300, 1200, 2400 and
// 9600, and -1 for any other rate.
int speed_index(int64_t baud) {
    switch (baud) {
        case 300: return 0;
        case 1200: return 1;
        case 2400: return 2;
        case 9600: return 3;
        default: return -1;
    }
}

}  // namespace

const js::ClassDef jAX25::kClassDef{"AX25", "AX25ref", "AX25_factory", DUK_VARARGS};

const duk_function_list_entry jAX25::kMethods[] = {
    {"setFrom", jAX25::method<&jAX25::js_setFrom>, DUK_VARARGS},
    {"setTo", jAX25::method<&jAX25::js_setTo>, DUK_VARARGS},
    {"setData", jAX25::method<&jAX25::js_setData>, DUK_VARARGS},
    {"modulate", jAX25::method<&jAX25::js_modulate>, DUK_VARARGS},
    {"modulateFSK", jAX25::method<&jAX25::js_modulateFSK>, DUK_VARARGS},
    {nullptr, nullptr, 0}};

// new AX25(speed [, g3ruh]).
jAX25* jAX25::construct(duk_context* ctx, js::ClassHolder<jAX25>& holder) {
    if (duk_get_top(ctx) < 1)
        js::throwString(ctx, "Class %s : constructor expects arguments (speed and optional g3ruh)", "AX25");
    // A pointer as the first argument makes no object here.
    if (duk_is_pointer(ctx, 0)) return nullptr;
    const int64_t baud = clampToInteger<int64_t>(duk_to_number(ctx, 0));
    if (speed_index(baud) < 0)
        js::throwString(ctx, "Class %s (speed=%d) invalid baudrate (valid : 300,1200,2400,9600) ", "AX25",
                        clampToInteger<int>(static_cast<double>(baud)));
    // G3RUH is on only when a second argument is the boolean true; a number such as 1 leaves it
    // off.
    const bool g3ruh = duk_get_top(ctx) >= 2 && duk_is_boolean(ctx, 1) && duk_get_boolean(ctx, 1);
    jAX25* me = new jAX25(ctx, holder.task());
    // Cannot fail, as the speed was checked above.
    me->setSpeed(baud);
    me->setG3ruh(g3ruh ? 1 : 0);
    return me;
}

bool jAX25::setSource(const char* text, int ssid) {
    int textSsid = 0;
    // The SSID parsed from the text is discarded; this call checks only that the text is accepted.
    if (!ax25_callsign_ssid(text, &textSsid)) return false;
    m_source = text;
    // The ssid argument is kept beside the callsign and is not used to build the frame.
    m_sourceSsid = ssid;
    m_hasSource = true;
    return true;
}

bool jAX25::setDestination(const char* text, int ssid) {
    int textSsid = 0;
    if (!ax25_callsign_ssid(text, &textSsid)) return false;
    m_destination = text;
    m_destinationSsid = ssid;
    m_hasDestination = true;
    return true;
}

bool jAX25::setSpeed(int64_t baud) {
    const int i = speed_index(baud);
    // The index is left unchanged on failure, so a refused speed keeps the previous one (1200 Bd
    // by default).
    if (i < 0) return false;
    m_speedIndex = i;
    return true;
}

FloatBlock* jAX25::modulateAFSK() {
    if (!hasCallsigns()) return nullptr;
    AX25ModemState st;
    ax25_modem_setup(&st, m_speedIndex, m_g3ruh);
    // m_data may be empty when setData was never called; the frame is built with whatever it
    // holds.
    return ax25_build_afsk(&st, m_source.c_str(), m_destination.c_str(), m_data.data(), m_data.size());
}

CpxBlock* jAX25::modulateFSK() {
    if (!hasCallsigns()) return nullptr;
    AX25ModemState st;
    ax25_modem_setup(&st, m_speedIndex, m_g3ruh);
    return ax25_build_fsk(&st, m_source.c_str(), m_destination.c_str(), m_data.data(), m_data.size());
}

// setFrom(text [, ssid]) and setTo(text [, ssid]). The frame's SSID comes
// from the text's "-SSID" suffix; the number is kept beside it and changes
// nothing on air. A suffix of an SSID above 15 is refused like a call without
// arguments: the address byte has room for 4 bits of SSID only.
duk_ret_t jAX25::setCallsign(duk_context* ctx, bool source) {
    const char* method = source ? "setFrom" : "setTo";
    const duk_idx_t top = duk_get_top(ctx);
    if (top < 1) js::throwString(ctx, "%s::%s() error check parameters.", "AX25", method);
    // duk_require_string throws the engine's type error for a non-string, before the SSID is read.
    const char* text = duk_require_string(ctx, 0);
    int ssid = 0;
    if (top >= 2) ssid = clampToInteger<int>(duk_require_number(ctx, 1));
    const bool ok = source ? setSource(text, ssid) : setDestination(text, ssid);
    if (!ok) js::throwString(ctx, "%s::%s() error check parameters.", "AX25", method);
    duk_push_true(ctx);
    return 1;
}

duk_ret_t jAX25::js_setFrom(duk_context* ctx) { return setCallsign(ctx, true); }
duk_ret_t jAX25::js_setTo(duk_context* ctx) { return setCallsign(ctx, false); }

duk_ret_t jAX25::js_setData(duk_context* ctx) {
    if (duk_get_top(ctx) < 1) js::throwString(ctx, "%s::setData() error check parameters.", "AX25");
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    // An empty or non-buffer argument answers false and keeps the previous data.
    const bool ok = modem::bufferArg(ctx, 0, &bytes, &n) && n > 0;
    if (ok) setData(bytes, n);
    duk_push_boolean(ctx, ok);
    return 1;
}

duk_ret_t jAX25::js_modulate(duk_context* ctx) {
    // Checked here so that a script gets an error rather than an empty result; modulateAFSK would
    // answer null in the same case.
    if (!hasCallsigns())
        js::throwString(ctx, "Runtime Error %s::modulate() set source and destination before use", "AX25");
    return modem::pushFloatData(ctx, FloatBlockPtr(modulateAFSK()), "no_name");
}

duk_ret_t jAX25::js_modulateFSK(duk_context* ctx) {
    if (!hasCallsigns())
        js::throwString(ctx, "Runtime Error %s::modulateFSK() set source and destination before use", "AX25");
    return modem::pushIQData(ctx, CpxBlockPtr(modulateFSK()), "no_name");
}
