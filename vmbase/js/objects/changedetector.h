// "ChangeDetector": a script's spectrum change watch over a
// SpectrumChangeDetector. new ChangeDetector(centreMHz, bins); setRx attaches
// a "JSRadio"; runDetections measures and compares with the reference;
// popDetection hands out activity events as plain objects.
//
// The task thread does not install this class; hosts that want it build its
// holder (js::ClassHolder<ChangeDetector>) in the task's heap.
#pragma once
#include <memory>

#include "dsp/spectrumchangedetector.h"
#include "js/scriptclass.h"

class ChangeDetector : public js::ScriptClass<ChangeDetector> {
public:
    ChangeDetector(duk_context* ctx, JSTask* task, std::unique_ptr<SpectrumChangeDetector> detector)
        : ScriptClass(ctx, task), m_detector(std::move(detector)) {}
    ~ChangeDetector() override = default;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    // Two or more arguments make a detector; fewer give an object without
    // one. A centre that is not a finite number of Hz or a bin count outside
    // SpectrumChangeDetector's range throws.
    static ChangeDetector* construct(duk_context* ctx, js::ClassHolder<ChangeDetector>& holder);

    SpectrumChangeDetector* detector() const { return m_detector.get(); }

    // ---- script methods (these look at their arguments first) ----
    static duk_ret_t js_setRx(duk_context* ctx);
    static duk_ret_t js_runDetections(duk_context* ctx);
    duk_ret_t ignore(duk_context* ctx);
    duk_ret_t updateReference(duk_context* ctx);
    duk_ret_t clearDetections(duk_context* ctx);
    duk_ret_t popDetection(duk_context* ctx);
    duk_ret_t getLastCapture(duk_context* ctx);
    duk_ret_t getPowerThreshold(duk_context* ctx);
    duk_ret_t setPowerThreshold(duk_context* ctx);
    duk_ret_t freezeFor(duk_context* ctx);

private:
    std::unique_ptr<SpectrumChangeDetector> m_detector;
};
