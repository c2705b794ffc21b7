// "AMPModem": amplitude modulation (AM, USB, LSB) for scripts, and a
// demodulator that a "DDC" can use (the shape of AnalogModemClass).
#pragma once
#include "dsp/ammodem.h"
#include "js/objects/analogmodemclass.h"

class AMPModem : public AnalogModemClass<AMPModem, AmModem> {
public:
    static constexpr const char* kClass = "AMPModem";
    static constexpr const char* kRefKey = "AMPModem_ref";
    static constexpr const char* kFactoryKey = "AMPModem_factory";
    static constexpr const char* kModulatedName = "AMPMOD";
    static constexpr bool kRefusesOtherSamples = false;
    // Only configure makes the objects.
    static bool ready(const AmModem& m) { return m.isConfigured(); }

    using AnalogModemClass::AnalogModemClass;

    static bool isAMPModem(duk_context* ctx, duk_idx_t idx) { return isInstance(ctx, idx); }

    // Looks at its arguments before `this`: a static function.
    static duk_ret_t js_configure(duk_context* ctx);
};
