// "IQData": the script class that holds one CpxBlock.
#pragma once
#include <atomic>
#include <string>

#include "js/binding.h"
#include "sampledata/cpxblock.h"

class IQData : public js::ScriptObject {
public:
    IQData(duk_context* ctx, JSTask* task, const char* name = "no_name");
    ~IQData() override;

    static const js::ClassDef& classDef();
    static const duk_function_list_entry* methods();
    static IQData* construct(duk_context* ctx, js::ClassHolder<IQData>& holder);

    // A new object (no block) wrapped in a new script object left on the stack.
    static IQData* push(duk_context* ctx, JSTask* task);
    // The object of the script value at idx, or null (borrowed).
    static IQData* fromStack(duk_context* ctx, duk_idx_t idx);
    static bool isIQData(duk_context* ctx, duk_idx_t idx);

    // Frees the block held and takes ownership of the given one.
    void setBlock(CpxBlock* block);
    void releaseBlock(bool freeIt);
    // The block held (borrowed); with asFloat a 16-bit block is converted first.
    CpxBlock* getBlock(bool asFloat = false);

    void setName(const char* name) { m_name = name ? name : ""; }
    const char* getName() const { return m_name.c_str(); }
    uint32_t getId() const { return m_id; }

protected:
    uint32_t m_id;
    std::string m_name;
    CpxBlock* m_block = nullptr;
};
