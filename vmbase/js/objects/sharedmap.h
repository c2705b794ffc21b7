// "SharedMap": a script's view of a named store shared by every task.
#pragma once
#include "js/scriptclass.h"

class SharedMapStore;

class SharedMap : public js::ScriptClass<SharedMap> {
public:
    SharedMap(duk_context* ctx, JSTask* task, SharedMapStore* store);

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    // A string names the store; any other argument gives an object without one.
    static SharedMap* construct(duk_context* ctx, js::ClassHolder<SharedMap>& holder);

    SharedMapStore* store() const { return m_store; }

    // ---- script methods, in prototype order ----
    duk_ret_t storeValue(duk_context* ctx);
    duk_ret_t loadValue(duk_context* ctx);
    duk_ret_t containsKey(duk_context* ctx);
    duk_ret_t clearKey(duk_context* ctx);
    duk_ret_t listKeys(duk_context* ctx);

private:
    SharedMapStore* m_store;  // stores live until the process ends
};
