// "SharedMap": a script's view of a named store shared by every task.
#pragma once
#include "js/binding.h"

class SharedMapStore;

class SharedMap : public js::ScriptObject {
public:
    SharedMap(duk_context* ctx, JSTask* task, SharedMapStore* store);

    static const js::ClassDef& classDef();
    static const duk_function_list_entry* methods();
    // A string names the store; any other argument gives an object without one.
    static SharedMap* construct(duk_context* ctx, js::ClassHolder<SharedMap>& holder);

    // The object of the script value at idx, or null (borrowed).
    static SharedMap* fromStack(duk_context* ctx, duk_idx_t idx);
    // Wraps the object in a new script object left on the stack.
    static void push(duk_context* ctx, SharedMap* obj);

    SharedMapStore* store() const { return m_store; }

private:
    SharedMapStore* m_store;  // stores live until the process ends
};
