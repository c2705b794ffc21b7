/*
 * The script "SharedMap" class: each object points at a named SharedMapStore obtained in
 * construct, and its methods keep values there as JSON text, so the store is shared by every task.
 * store encodes values with the engine's JSON and load decodes them; contains tests a key, clear
 * erases one, and keys lists them all.
 */
#include "js/objects/sharedmap.h"

#include <string>

#include "js/sharedmapstore.h"

namespace {

enum KeyStatus { KEY_OK, KEY_NOT_STRING, KEY_EMPTY };

// The key argument (index 0) as a text.
KeyStatus read_key(duk_context* ctx, std::string& key) {
    if (!duk_is_string(ctx, 0)) return KEY_NOT_STRING;
    duk_size_t len = 0;
    const char* s = duk_get_lstring(ctx, 0, &len);
    // An empty string is refused separately from a non-string, so each method can throw its own
    // message.
    if (len == 0) return KEY_EMPTY;
    key.assign(s, len);
    return KEY_OK;
}

}  // namespace

const js::ClassDef SharedMap::kClassDef{"SharedMap", "SharedMap_ref", "SharedMap_factory", 1};

const duk_function_list_entry SharedMap::kMethods[] = {
    {"store", SharedMap::method<&SharedMap::storeValue, js::Absent::False>, 2},
    {"load", SharedMap::method<&SharedMap::loadValue, js::Absent::False>, 1},
    {"contains", SharedMap::method<&SharedMap::containsKey, js::Absent::False>, 1},
    {"clear", SharedMap::method<&SharedMap::clearKey, js::Absent::False>, 1},
    {"keys", SharedMap::method<&SharedMap::listKeys, js::Absent::EmptyArray>, 0},
    {nullptr, nullptr, 0},
};

SharedMap::SharedMap(duk_context* ctx, JSTask* task, SharedMapStore* store)
    : ScriptClass(ctx, task), m_store(store) {}

SharedMap* SharedMap::construct(duk_context* ctx, js::ClassHolder<SharedMap>& holder) {
    if (!duk_is_string(ctx, 0)) return nullptr;
    duk_size_t len = 0;
    const char* name = duk_get_lstring(ctx, 0, &len);
    // The name is read with its length, so a name with an embedded zero byte is kept whole.
    return new SharedMap(ctx, holder.task(), shared_map_get_store(std::string(name, len), true));
}

// ---- script methods -----------------------------------------------------

duk_ret_t SharedMap::storeValue(duk_context* ctx) {
    std::string key;
    switch (read_key(ctx, key)) {
        case KEY_NOT_STRING: js::throwString(ctx, "%s::store( key, something) key must be a string", "SharedMap");
        case KEY_EMPTY: js::throwString(ctx, "%s::store( key, something) error check parameters.", "SharedMap");
        case KEY_OK: break;
    }
    // duk_json_encode replaces the value at its index, so the copy is encoded and the caller's
    // argument at index 1 stays unchanged.
    duk_dup(ctx, 1);
    const char* json = duk_json_encode(ctx, -1);
    // A value without a JSON text (undefined, a function) is not stored.
    if (!json) {
        duk_push_false(ctx);
        return 1;
    }
    // Example: store("k", {a: 1}) keeps the text {"a":1}, and load decodes it into a new object,
    // not the one passed in.
    m_store->set(key, json);
    duk_push_true(ctx);
    return 1;
}

duk_ret_t SharedMap::loadValue(duk_context* ctx) {
    std::string key;
    switch (read_key(ctx, key)) {
        case KEY_NOT_STRING: js::throwString(ctx, "%s::load( key ) key must be a string", "SharedMap");
        case KEY_EMPTY: js::throwString(ctx, "%s::load( key ) error check parameters.", "SharedMap");
        case KEY_OK: break;
    }
    std::string value;
    if (!m_store->get(key, value)) {
        // A missing key loads as an empty object, so only contains tells it apart from a stored
        // {}.
        duk_push_object(ctx);
        return 1;
    }
    duk_push_lstring(ctx, value.data(), value.size());
    duk_json_decode(ctx, -1);
    return 1;
}

duk_ret_t SharedMap::containsKey(duk_context* ctx) {
    std::string key;
    switch (read_key(ctx, key)) {
        case KEY_NOT_STRING: js::throwString(ctx, "%s::contains( key ) key must be a string", "SharedMap");
        case KEY_EMPTY: js::throwString(ctx, "%s::contains( key )  error check parameters.", "SharedMap");
        case KEY_OK: break;
    }
    duk_push_boolean(ctx, m_store->contains(key));
    return 1;
}

duk_ret_t SharedMap::clearKey(duk_context* ctx) {
    duk_size_t len = 0;
    // Unlike the other methods, a non-string key here raises the engine's type error rather than a
    // SharedMap message.
    const char* s = duk_require_lstring(ctx, 0, &len);
    if (len == 0) js::throwString(ctx, "%s::clear( key )  error check parameters.", "SharedMap");
    m_store->erase(std::string(s, len));
    duk_push_false(ctx);
    return 1;
}

duk_ret_t SharedMap::listKeys(duk_context* ctx) {
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const std::string& k : m_store->keys()) {
        duk_push_lstring(ctx, k.data(), k.size());
        // Keys take indices 0, 1, 2… in the order the store returns them.
        duk_put_prop_index(ctx, -2, i++);
    }
    return 1;
}
