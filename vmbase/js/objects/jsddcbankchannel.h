// "DDCBankChannel": controls one channel of a DDC bank and reads its blocks
// as "IQData" objects. Objects in several tasks may share one channel.
#pragma once
#include <memory>

#include "js/scriptclass.h"

class SliceOuputQueue;

class JDDCBankChannel : public js::ScriptClass<JDDCBankChannel> {
public:
    JDDCBankChannel(duk_context* ctx, JSTask* task, std::shared_ptr<SliceOuputQueue> channel = nullptr);
    ~JDDCBankChannel() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    static JDDCBankChannel* construct(duk_context* ctx, js::ClassHolder<JDDCBankChannel>& holder);
    static bool isDDCBankChannel(duk_context* ctx, duk_idx_t idx) { return isInstance(ctx, idx); }

    // The channel, or null after release.
    std::shared_ptr<SliceOuputQueue> getChannel() const { return m_channel; }
    void forget() { m_channel.reset(); }

private:
    std::shared_ptr<SliceOuputQueue> m_channel;
};
