#include "js/objects/sharedmap.h"

#include <string>

#include "js/sharedmapstore.h"

namespace {

const js::ClassDef kSharedMapDef{"SharedMap", "SharedMap_ref", "SharedMap_factory", 1};

SharedMapStore* store_of_this(duk_context* ctx) {
    SharedMap* map = js::self<SharedMap>(ctx);
    return map ? map->store() : nullptr;
}

enum KeyStatus { KEY_OK, KEY_NOT_STRING, KEY_EMPTY };

// The key argument (index 0) as a text.
KeyStatus read_key(duk_context* ctx, std::string& key) {
    if (!duk_is_string(ctx, 0)) return KEY_NOT_STRING;
    duk_size_t len = 0;
    const char* s = duk_get_lstring(ctx, 0, &len);
    if (len == 0) return KEY_EMPTY;
    key.assign(s, len);
    return KEY_OK;
}

duk_ret_t sm_store(duk_context* ctx) {
    SharedMapStore* store = store_of_this(ctx);
    if (!store) {
        duk_push_false(ctx);
        return 1;
    }
    std::string key;
    switch (read_key(ctx, key)) {
        case KEY_NOT_STRING: js::throwString(ctx, "%s::store( key, something) key must be a string", "SharedMap");
        case KEY_EMPTY: js::throwString(ctx, "%s::store( key, something) error check parameters.", "SharedMap");
        case KEY_OK: break;
    }
    duk_dup(ctx, 1);
    const char* json = duk_json_encode(ctx, -1);
    // A value without a JSON text (undefined, a function) is not stored.
    if (!json) {
        duk_push_false(ctx);
        return 1;
    }
    store->set(key, json);
    duk_push_true(ctx);
    return 1;
}

duk_ret_t sm_load(duk_context* ctx) {
    SharedMapStore* store = store_of_this(ctx);
    if (!store) {
        duk_push_false(ctx);
        return 1;
    }
    std::string key;
    switch (read_key(ctx, key)) {
        case KEY_NOT_STRING: js::throwString(ctx, "%s::load( key ) key must be a string", "SharedMap");
        case KEY_EMPTY: js::throwString(ctx, "%s::load( key ) error check parameters.", "SharedMap");
        case KEY_OK: break;
    }
    std::string value;
    if (!store->get(key, value)) {
        duk_push_object(ctx);
        return 1;
    }
    duk_push_lstring(ctx, value.data(), value.size());
    duk_json_decode(ctx, -1);
    return 1;
}

duk_ret_t sm_contains(duk_context* ctx) {
    SharedMapStore* store = store_of_this(ctx);
    if (!store) {
        duk_push_false(ctx);
        return 1;
    }
    std::string key;
    switch (read_key(ctx, key)) {
        case KEY_NOT_STRING: js::throwString(ctx, "%s::contains( key ) key must be a string", "SharedMap");
        case KEY_EMPTY: js::throwString(ctx, "%s::contains( key )  error check parameters.", "SharedMap");
        case KEY_OK: break;
    }
    duk_push_boolean(ctx, store->contains(key));
    return 1;
}

duk_ret_t sm_clear(duk_context* ctx) {
    SharedMapStore* store = store_of_this(ctx);
    if (!store) {
        duk_push_false(ctx);
        return 1;
    }
    duk_size_t len = 0;
    const char* s = duk_require_lstring(ctx, 0, &len);
    if (len == 0) js::throwString(ctx, "%s::clear( key )  error check parameters.", "SharedMap");
    store->erase(std::string(s, len));
    duk_push_false(ctx);
    return 1;
}

duk_ret_t sm_keys(duk_context* ctx) {
    SharedMapStore* store = store_of_this(ctx);
    duk_push_array(ctx);
    if (!store) return 1;
    duk_uarridx_t i = 0;
    for (const std::string& k : store->keys()) {
        duk_push_lstring(ctx, k.data(), k.size());
        duk_put_prop_index(ctx, -2, i++);
    }
    return 1;
}

const duk_function_list_entry kMethods[] = {
    {"store", sm_store, 2},
    {"load", sm_load, 1},
    {"contains", sm_contains, 1},
    {"clear", sm_clear, 1},
    {"keys", sm_keys, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

SharedMap::SharedMap(duk_context* ctx, JSTask* task, SharedMapStore* store)
    : js::ScriptObject(ctx, task), m_store(store) {}

const js::ClassDef& SharedMap::classDef() { return kSharedMapDef; }
const duk_function_list_entry* SharedMap::methods() { return kMethods; }

SharedMap* SharedMap::construct(duk_context* ctx, js::ClassHolder<SharedMap>& holder) {
    if (!duk_is_string(ctx, 0)) return nullptr;
    duk_size_t len = 0;
    const char* name = duk_get_lstring(ctx, 0, &len);
    return new SharedMap(ctx, holder.task(), shared_map_get_store(std::string(name, len), true));
}

SharedMap* SharedMap::fromStack(duk_context* ctx, duk_idx_t idx) { return js::fromStack<SharedMap>(ctx, idx); }

void SharedMap::push(duk_context* ctx, SharedMap* obj) { js::push(ctx, obj); }
