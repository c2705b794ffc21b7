// "NBFM": narrow-band FM modulation and demodulation for scripts, and a
// demodulator that a "DDC" can use (the shape of AnalogModemClass).
#pragma once
#include "dsp/nbfmmodem.h"
#include "js/objects/analogmodemclass.h"

class JNbfm : public AnalogModemClass<JNbfm, NbfmModem> {
public:
    static constexpr const char* kClass = "NBFM";
    static constexpr const char* kRefKey = "NBFM_ref";
    static constexpr const char* kFactoryKey = "NBFM_factory";
    static constexpr const char* kModulatedName = "NBFM";
    static constexpr bool kRefusesOtherSamples = true;
    // The objects are made on first use.
    static bool ready(const NbfmModem&) { return true; }

    using AnalogModemClass::AnalogModemClass;

    static bool isNBFM(duk_context* ctx, duk_idx_t idx) { return isInstance(ctx, idx); }

    // Checks its argument count before anything else: a static function.
    static duk_ret_t js_configure(duk_context* ctx);
};
