// A small plug-in library: the script class "IQMeter".
//   m.measure(iq)    the mean power of the IQData's samples in dB (10·log10 of
//                    the mean of I² + Q²; a unit tone reads 0 dB), counted
//   m.measured()     how many blocks this meter measured
//   m.gain(iq, dB)   a new IQData: the samples scaled by dB, rate and centre
//                    kept; iq stays as it is
// Built with the program (examples/plugin/CMakeLists.txt) as
// build/examples/plugin/libiqmeter.so; boot.js beside it loads and uses it.
#include <cmath>
#include <cstring>

#include "plugins/pluginapi.h"

namespace {

// The host's stack tools, handed over by setTools when the library is loaded.
StackTools* g_tools = nullptr;

// The native instance behind one script object.
struct Meter {
    int measured = 0;
};

Meter* meter_of(duk_context* ctx) {
    Meter* m = static_cast<Meter*>(g_tools->getThisPointer(ctx));
    if (!m) g_tools->throwError(ctx, "IQMeter: not an IQMeter object");
    return m;
}

// The block of argument `index`: throws unless it is an IQData with samples.
CpxBlock* samples_of(duk_context* ctx, int index) {
    if (g_tools->getTop(ctx) <= index) g_tools->throwError(ctx, "IQMeter: an IQData argument please");
    CpxBlock* b = g_tools->getIQData(ctx, index);  // throws for what is not an IQData
    if (!b || b->length == 0) g_tools->throwError(ctx, "IQMeter: the IQData holds no samples");
    return b;
}

// measure(iq): a method that computes on the IQData (the block stays the
// IQData's: read it, never keep or free it).
duk_ret_t meter_measure(duk_context* ctx) {
    Meter* m = meter_of(ctx);
    const CpxBlock* b = samples_of(ctx, 0);
    double sum = 0;
    for (uint32_t k = 0; k < b->length; k++) sum += b->cpx()[k].re * b->cpx()[k].re + b->cpx()[k].im * b->cpx()[k].im;
    m->measured++;
    g_tools->pushNumber(ctx, 10.0 * std::log10(sum / b->length));
    return 1;
}

// measured(): registered without arguments.
duk_ret_t meter_measured(duk_context* ctx) {
    g_tools->pushInt(ctx, meter_of(ctx)->measured);
    return 1;
}

// gain(iq, dB): a function of its arguments only, that answers a new IQData.
duk_ret_t meter_gain(duk_context* ctx) {
    const CpxBlock* in = samples_of(ctx, 0);
    const float g = static_cast<float>(std::pow(10.0, g_tools->getNumber(ctx, 1) / 20.0));
    CpxBlock* out = new_cpx_block(in->length, 1);  // the host's sample block
    if (!out) g_tools->throwError(ctx, "IQMeter: no memory for the result");
    for (uint32_t k = 0; k < in->length; k++) {
        out->cpx()[k].re = in->cpx()[k].re * g;
        out->cpx()[k].im = in->cpx()[k].im * g;
    }
    out->length = in->length;
    out->copyHeaderFrom(*in);
    g_tools->pushIQData(ctx, out);  // the new IQData holds a copy
    free_cpx_block(out);
    return 1;
}

class MeterClass : public PluginClass {
public:
    const char* getDescription() override { return "power of IQ blocks"; }
    const char* getClassName() override { return "IQMeter"; }
    size_t getMethodCount() override { return 3; }
    const char* getMethodName(size_t index) override {
        static const char* const names[] = {"measure", "measured", "gain"};
        return index < 3 ? names[index] : nullptr;
    }
    // new IQMeter() in a script.
    void* createInstance(IPobaltineEnv*) override { return new Meter(); }
    // The script object was collected.
    void destroyInstance(void* instance) override { delete static_cast<Meter*>(instance); }
    void registerMethods(IPobaltineEnv* env) override {
        env->addMethod("measure", meter_measure, true);
        env->addMethod("measured", meter_measured, false);
        env->addMethod("gain", meter_gain, true);
    }
};

class MeterFactory : public PluginFactory {
public:
    const char* getName() override { return "IQ meter example"; }
    const char* getVersion() override { return "1.0"; }
    size_t getObjectCount() override { return 1; }
    const char* getObjectName(size_t index) override { return index == 0 ? m_class.getClassName() : nullptr; }
    PluginClass* createClass(const char* className) override {
        return className && strcmp(className, m_class.getClassName()) == 0 ? &m_class : nullptr;
    }

private:
    MeterClass m_class;
};

MeterFactory g_factory;

}  // namespace

// The two names the host looks up in the library.
extern "C" PluginFactory* GetPluginFactory() { return &g_factory; }
extern "C" void setTools(StackTools* tools) { g_tools = tools; }
