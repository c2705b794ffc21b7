// "JSpectrumBlock": a script's spectrum watch. new JSpectrumBlock(centreMHz,
// bands) makes a SpectrumBlock; setRx attaches it to a "JSRadio"; each
// runDetections is one pass, and popDetection hands out the activity events
// as plain objects.
//
// The task thread does not install this class; hosts that want it build its
// holder (js::ClassHolder<JSpectrumBlock>) in the task's heap.
#pragma once
#include <memory>

#include "dsp/spectrumblock.h"
#include "js/scriptclass.h"

class JSpectrumBlock : public js::ScriptClass<JSpectrumBlock> {
public:
    JSpectrumBlock(duk_context* ctx, JSTask* task, std::unique_ptr<SpectrumBlock> block)
        : ScriptClass(ctx, task), m_block(std::move(block)) {}
    ~JSpectrumBlock() override = default;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    // Two or more arguments make a block; fewer give an object without one.
    // A centre that is not a finite number of Hz or a band count outside
    // SpectrumBlock's range throws.
    static JSpectrumBlock* construct(duk_context* ctx, js::ClassHolder<JSpectrumBlock>& holder);

    SpectrumBlock* block() const { return m_block.get(); }

    // ---- script methods (setRx looks at its argument count first) ----
    static duk_ret_t js_setRx(duk_context* ctx);
    duk_ret_t ignore(duk_context* ctx);
    duk_ret_t runDetections(duk_context* ctx);
    duk_ret_t clearDetections(duk_context* ctx);
    duk_ret_t popDetection(duk_context* ctx);

private:
    std::unique_ptr<SpectrumBlock> m_block;
};
