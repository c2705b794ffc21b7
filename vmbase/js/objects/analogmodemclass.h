// The one shape of the analog modem classes ("NBFM", "AMPModem"): a named
// script object over a modem shared with the DDCs it is given to (a DDC
// keeps it alive for as long as it uses it; the share's lock serialises the
// script's calls with the DDCs' demodulation), and the modulate and
// demodulate methods. What differs is read from the class Self:
//   kClass, the class name (global and in messages), with kRefKey and
//   kFactoryKey its binding keys; js_configure, its configure method;
//   kModulatedName, the name of the
//   "IQData" that modulate makes; kRefusesOtherSamples, whether modulate
//   throws for an argument that is no "FloatData" (else undefined);
//   ready(modem), whether the modem may run (else modulate and demodulate
//   throw "configure before use").
#pragma once
#include <memory>
#include <string>

#include "base/lockedshare.h"
#include "dsp/analogdemodulator.h"
#include "js/jstask.h"
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"
#include "js/scriptclass.h"

template <class Self, class Modem>
class AnalogModemClass : public js::ScriptClass<Self> {
public:
    AnalogModemClass(duk_context* ctx, JSTask* task, const char* name)
        : js::ScriptClass<Self>(ctx, task), m_name(name ? name : ""), m_modem(LockedShare<Modem>::make()) {}

    // new X(name) is ScriptClass's: a string names a new modem; anything
    // else leaves the script object without one.
    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];

    const LockedShare<Modem>& modem() const { return m_modem; }
    LockedShare<AnalogDemodulator> demodulator() const { return m_modem.template as<AnalogDemodulator>(); }
    const char* getName() const { return m_name.c_str(); }

    duk_ret_t js_modulate(duk_context* ctx) {
        if (!FloatData::isFloatData(ctx, 0)) {
            if (Self::kRefusesOtherSamples)
                js::throwString(ctx, "%s::modulate() expecting Samples parameter here", Self::kClass);
            return 0;
        }
        checkReady(ctx, "modulate");
        FloatData* fd = FloatData::fromStack(ctx, 0);
        FloatBlock* in = fd ? fd->getBlock() : nullptr;
        if (!in || in->length == 0) {
            duk_push_int(ctx, 0);
            return 1;
        }
        CpxBlockPtr out(m_modem.use([in](Modem& m) { return m.modulate(in); }));
        if (!out) return 0;
        IQData* iq = IQData::push(ctx, js::taskOf(ctx), Self::kModulatedName);
        iq->setBlock(out.release());
        return 1;
    }

    duk_ret_t js_demodulate(duk_context* ctx) {
        if (!IQData::isIQData(ctx, 0)) return 0;
        checkReady(ctx, "demodulate");
        IQData* iq = IQData::fromStack(ctx, 0);
        CpxBlock* in = iq ? iq->getBlock(true) : nullptr;
        if (!in || !in->floatdata) return 0;
        FloatBlockPtr out(m_modem.use([in](Modem& m) { return m.demodulate(in); }));
        if (!out) return 0;
        // Both classes name the demodulated samples "NBFM".
        FloatData* fd = FloatData::push(ctx, js::taskOf(ctx), "NBFM");
        fd->setBlock(out.release());
        return 1;
    }

protected:
    std::string m_name;
    LockedShare<Modem> m_modem;

private:
    void checkReady(duk_context* ctx, const char* method) {
        if (!m_modem.use([](Modem& m) { return Self::ready(m); }))
            js::throwString(ctx, "Runtime Error %s::%s() configure before use", Self::kClass, method);
    }
};

template <class Self, class Modem>
const js::ClassDef AnalogModemClass<Self, Modem>::kClassDef{Self::kClass, Self::kRefKey, Self::kFactoryKey, 1};

template <class Self, class Modem>
const duk_function_list_entry AnalogModemClass<Self, Modem>::kMethods[] = {
    {"configure", Self::js_configure, DUK_VARARGS},
    {"modulate", Self::template method<&AnalogModemClass::js_modulate>, 1},
    {"demodulate", Self::template method<&AnalogModemClass::js_demodulate>, 1},
    {nullptr, nullptr, 0},
};
