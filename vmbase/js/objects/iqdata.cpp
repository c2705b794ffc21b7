#include "js/objects/iqdata.h"

namespace {
std::atomic<uint32_t> g_iqdataCounter{0};
const js::ClassDef kIQDataDef{"IQData", "IQData_ref", "IQData_factory", DUK_VARARGS};
const duk_function_list_entry kMethods[] = {{nullptr, nullptr, 0}};
}  // namespace

IQData::IQData(duk_context* ctx, JSTask* task, const char* name)
    : js::ScriptObject(ctx, task), m_id(g_iqdataCounter++), m_name(name ? name : "no_name") {}

IQData::~IQData() { free_cpx_block(m_block); }

const js::ClassDef& IQData::classDef() { return kIQDataDef; }
const duk_function_list_entry* IQData::methods() { return kMethods; }

IQData* IQData::construct(duk_context* ctx, js::ClassHolder<IQData>& holder) {
    if (duk_get_top(ctx) == 0 || duk_is_undefined(ctx, 0)) return new IQData(ctx, holder.task());
    if (duk_is_string(ctx, 0)) return new IQData(ctx, holder.task(), duk_get_string(ctx, 0));
    return nullptr;
}

IQData* IQData::push(duk_context* ctx, JSTask* task) {
    IQData* obj = new IQData(ctx, task);
    js::push(ctx, obj);
    return obj;
}

IQData* IQData::fromStack(duk_context* ctx, duk_idx_t idx) { return js::fromStack<IQData>(ctx, idx); }

bool IQData::isIQData(duk_context* ctx, duk_idx_t idx) {
    return duk_is_object(ctx, idx) && duk_has_prop_string(ctx, idx, kIQDataDef.refKey);
}

void IQData::setBlock(CpxBlock* block) {
    if (block == m_block) return;
    free_cpx_block(m_block);
    m_block = block;
}

void IQData::releaseBlock(bool freeIt) {
    if (freeIt) free_cpx_block(m_block);
    m_block = nullptr;
}

CpxBlock* IQData::getBlock(bool asFloat) {
    if (m_block && asFloat && !m_block->floatdata) convert_block_to_float(m_block);
    return m_block;
}
