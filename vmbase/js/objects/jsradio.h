// "JSRadio": the script class that holds a shared radio device.
#pragma once
#include <cstdint>
#include <memory>

#include "js/scriptclass.h"
#include "radio/radiodevice.h"

class HubCapture;

class JSRadio : public js::ScriptClass<JSRadio> {
public:
    JSRadio(duk_context* ctx, JSTask* task);
    ~JSRadio() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    static JSRadio* construct(duk_context* ctx, js::ClassHolder<JSRadio>& holder);

    // push(ctx, task) makes a new object without device and wraps it;
    // fromStack(ctx, idx) is the object of a script value (borrowed).
    static bool isJSRadio(duk_context* ctx, duk_idx_t idx) { return isInstance(ctx, idx); }

    void setDevice(std::shared_ptr<RadioDevice> device);
    std::shared_ptr<RadioDevice> getDevice() const { return m_device; }

    // n samples: directly from the device, or from its stream while it streams.
    CpxBlock* capture(uint32_t n);
    CpxBlock* captureFromHub(uint32_t n, uint64_t frequency);
    // The sub-band capture of the device, its raw samples read from the
    // stream while the device streams.
    CpxBlock* captureSubBand(int count, int decimation, float offset, float relBandwidth);
    // The terms on which the object's captures wait for the device: until the
    // task is asked to stop, up to the device's time limit.
    DeviceWait deviceWait(bool yieldToStream) const;
    CpxBlock* captureAllChannels(uint32_t n);
    void dump();

    // The decimation of a sub-band capture: the largest factor whose output
    // rate stays at or above the bandwidth (1 below it); the pass band
    // relative to the rate goes to *relBandwidth.
    static int subBandDecimation(float rate, int bandwidth, float* relBandwidth);

    // A method-table entry for a member that needs the device: without an
    // object or without a device it answers A.
    template <duk_ret_t (JSRadio::*M)(duk_context*, RadioDevice&), js::Absent A>
    static duk_ret_t deviceMethod(duk_context* ctx) {
        JSRadio* me = self(ctx);
        RadioDevice* dev = me ? me->m_device.get() : nullptr;
        return dev ? (me->*M)(ctx, *dev) : js::answerAbsent(ctx, A);
    }
    // The same for a value of the device (see ScriptClass::getter).
    template <auto G, js::Absent A, auto Convert = nullptr>
    static duk_ret_t deviceGetter(duk_context* ctx) {
        JSRadio* me = self(ctx);
        RadioDevice* dev = me ? me->m_device.get() : nullptr;
        return dev ? js::answerValue<Convert>(ctx, (dev->*G)()) : js::answerAbsent(ctx, A);
    }

    // ---- script methods (through deviceMethod or method; Capture,
    // CaptureAllChannels and multiCapture check their arguments first and
    // stay static functions) ----
    duk_ret_t js_isAvailable(duk_context* ctx, RadioDevice& dev);
    duk_ret_t js_getChannelCount(duk_context* ctx, RadioDevice& dev);
    duk_ret_t js_setExternalClockRef(duk_context* ctx, RadioDevice& dev);
    duk_ret_t js_getRxCenterFreq(duk_context* ctx, RadioDevice& dev);
    duk_ret_t js_getMinGain(duk_context* ctx, RadioDevice& dev);
    duk_ret_t js_getMaxGain(duk_context* ctx, RadioDevice& dev);
    duk_ret_t js_txOff(duk_context* ctx, RadioDevice& dev);
    duk_ret_t js_setTxGain(duk_context* ctx, RadioDevice& dev);
    duk_ret_t js_dump(duk_context* ctx);
    duk_ret_t js_setRxSampleRate(duk_context* ctx);
    duk_ret_t js_setRxCenterFreq(duk_context* ctx);
    duk_ret_t js_setGain(duk_context* ctx);
    duk_ret_t js_captureSubBand(duk_context* ctx);

private:
    std::shared_ptr<RadioDevice> m_device;
    // Made by the first capture while the device streams; its port leaves the
    // hub with it.
    std::unique_ptr<HubCapture> m_hubCapture;
};
