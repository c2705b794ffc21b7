/*
 * Stores native pointers as properties of the global object under hidden keys and reads them back,
 * a missing key reading as null. Each call pops all it pushed, leaving the stack as it was;
 * heapTag uses the heap stash's address as the heap's identity.
 */
#include "js/hiddenglobals.h"

namespace js {

std::string hiddenKey(const char* key) {
    std::string s("\xFF\xFF");
    s += key;
    return s;
}

void putHiddenPointer(duk_context* ctx, const char* key, void* ptr) {
    std::string name = hiddenKey(key);
    duk_push_global_object(ctx);
    duk_push_pointer(ctx, ptr);
    duk_put_prop_lstring(ctx, -2, name.data(), name.size());
    duk_pop(ctx);
}

void* getHiddenPointer(duk_context* ctx, const char* key) {
    std::string name = hiddenKey(key);
    duk_push_global_object(ctx);
    duk_get_prop_lstring(ctx, -1, name.data(), name.size());
    void* p = duk_get_pointer(ctx, -1);
    duk_pop_2(ctx);
    return p;
}

const void* heapTag(duk_context* ctx) {
    duk_push_heap_stash(ctx);
    const void* tag = duk_get_heapptr(ctx, -1);
    duk_pop(ctx);
    return tag;
}

}  // namespace js
