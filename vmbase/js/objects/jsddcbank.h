// "DDCBank": a script's DDC bank on a receiver; makes the bank's channels.
#pragma once
#include "js/scriptclass.h"

class DDCBank;

class JDDCBank : public js::ScriptClass<JDDCBank> {
public:
    JDDCBank(duk_context* ctx, JSTask* task);
    // Destroys the bank: its slicer stops, the other tasks that own its
    // channels are asked to end, every channel is released.
    ~JDDCBank() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    static JDDCBank* construct(duk_context* ctx, js::ClassHolder<JDDCBank>& holder);
    static bool isDDCBank(duk_context* ctx, duk_idx_t idx) { return isInstance(ctx, idx); }

    DDCBank* getBank() const { return m_bank; }

    duk_ret_t js_getChannels(duk_context* ctx);
    duk_ret_t js_hasSpareChannel(duk_context* ctx);
    duk_ret_t js_shutdown(duk_context* ctx);

private:
    DDCBank* m_bank = nullptr;
};
