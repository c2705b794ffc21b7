// "AX25": one AX.25 UI frame from a source and a destination callsign and an
// information field, modulated as AFSK audio (modulate, a FloatData) or as
// two-tone FSK baseband (modulateFSK, an IQData; G3RUH-scrambled when asked).
// The speed (300, 1200, 2400 or 9600 Bd) is fixed by the constructor.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/ax25modem.h"
#include "js/scriptclass.h"

class jAX25 : public js::ScriptClass<jAX25> {
public:
    jAX25(duk_context* ctx, JSTask* task) : ScriptClass(ctx, task) {}

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    static jAX25* construct(duk_context* ctx, js::ClassHolder<jAX25>& holder);

    // False for a callsign whose "-SSID" suffix is above 15 (nothing
    // changed); ssid is kept and has no effect on the frame.
    bool setSource(const char* text, int ssid);
    bool setDestination(const char* text, int ssid);
    void setData(const uint8_t* bytes, size_t n) { m_data.assign(bytes, bytes + n); }
    // 300, 1200, 2400 or 9600; false (unchanged) for another speed.
    bool setSpeed(int64_t baud);
    void setG3ruh(int on) { m_g3ruh = on; }
    bool hasCallsigns() const { return m_hasSource && m_hasDestination; }

    // Null before both callsigns are set or when the samples cannot be had.
    FloatBlock* modulateAFSK();
    CpxBlock* modulateFSK();

    duk_ret_t js_setFrom(duk_context* ctx);
    duk_ret_t js_setTo(duk_context* ctx);
    duk_ret_t js_setData(duk_context* ctx);
    duk_ret_t js_modulate(duk_context* ctx);
    duk_ret_t js_modulateFSK(duk_context* ctx);

private:
    duk_ret_t setCallsign(duk_context* ctx, bool source);

    std::string m_source;
    int m_sourceSsid = 0;
    bool m_hasSource = false;
    std::string m_destination;
    int m_destinationSsid = 0;
    bool m_hasDestination = false;
    std::vector<uint8_t> m_data;
    int m_g3ruh = 0;
    int m_speedIndex = 1;
};
