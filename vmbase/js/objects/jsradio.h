// "JSRadio": the script class that holds a shared radio device.
#pragma once
#include <cstdint>
#include <memory>

#include "js/binding.h"
#include "radio/radiodevice.h"

class HubCapture;

class JSRadio : public js::ScriptObject {
public:
    JSRadio(duk_context* ctx, JSTask* task);
    ~JSRadio() override;

    static const js::ClassDef& classDef();
    static const duk_function_list_entry* methods();
    static JSRadio* construct(duk_context* ctx, js::ClassHolder<JSRadio>& holder);

    // A new object without device, wrapped in a new script object left on the stack.
    static JSRadio* push(duk_context* ctx, JSTask* task);
    // The object of the script value at idx, or null (borrowed).
    static JSRadio* fromStack(duk_context* ctx, duk_idx_t idx);
    static bool isJSRadio(duk_context* ctx, duk_idx_t idx);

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

private:
    std::shared_ptr<RadioDevice> m_device;
    // Made by the first capture while the device streams; its port leaves the
    // hub with it.
    std::unique_ptr<HubCapture> m_hubCapture;
};
