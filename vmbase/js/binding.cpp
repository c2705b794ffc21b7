#include "js/binding.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "js/jstask.h"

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

JSTask* taskOf(duk_context* ctx, bool fromMTask) {
    return static_cast<JSTask*>(getHiddenPointer(ctx, fromMTask ? "m_task" : "JSContainer"));
}

void throwString(duk_context* ctx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    duk_push_vsprintf(ctx, fmt, ap);
    va_end(ap);
    duk_throw(ctx);
    __builtin_unreachable();
}

void killCheck(duk_context* ctx) {
    JSTask* task = taskOf(ctx);
    if (task && task->getState() == TASK_STOPPING) raise_exit_requested(ctx);
}

void throwCancelled(duk_context* ctx) {
    duk_push_string(ctx, "Operation cancelled, task killed");
    duk_throw(ctx);
    __builtin_unreachable();
}

void cancelCheck(duk_context* ctx, JSTask* task) {
    if (task && task->stopRequested()) throwCancelled(ctx);
}

ScriptObject::ScriptObject(duk_context* heap, JSTask* task) : m_heap(heap), m_task(task) {}

namespace detail {
namespace {
struct LiveEntry {
    const ClassDef* def;
    void* owner;
};
std::mutex& liveLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::unordered_map<const void*, LiveEntry>& liveObjects() {
    static auto* map = new std::unordered_map<const void*, LiveEntry>();
    return *map;
}
}  // namespace

void adopt(ScriptObject* obj, const ClassDef* def, void* owner) {
    std::lock_guard<std::mutex> lock(liveLock());
    liveObjects()[obj] = LiveEntry{def, owner};
}

ScriptObject* lookup(void* ptr, const ClassDef* def, void* owner) {
    std::lock_guard<std::mutex> lock(liveLock());
    auto it = liveObjects().find(ptr);
    if (it == liveObjects().end() || it->second.def != def || !owner || it->second.owner != owner) return nullptr;
    return static_cast<ScriptObject*>(ptr);
}

bool release(void* ptr, const ClassDef* def, void* owner) {
    std::lock_guard<std::mutex> lock(liveLock());
    auto it = liveObjects().find(ptr);
    if (it == liveObjects().end() || it->second.def != def || it->second.owner != owner) return false;
    liveObjects().erase(it);
    return true;
}

// The heap stash keeps each class's prototype under this key, out of reach of
// scripts, for the objects that native code wraps.
std::string prototypeKey(const ClassDef& def) {
    std::string key(def.globalName);
    key += ".prototype";
    return key;
}

void registerClass(duk_context* ctx, const ClassDef& def, const duk_function_list_entry* methods,
                   duk_c_function ctor, duk_c_function finalizer, void* holder) {
    duk_push_c_function(ctx, ctor, def.ctorArgs);
    duk_push_object(ctx);
    if (methods) duk_put_function_list(ctx, -1, methods);
    duk_push_c_function(ctx, finalizer, 1);
    duk_set_finalizer(ctx, -2);
    duk_push_heap_stash(ctx);
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, -2, prototypeKey(def).c_str());
    duk_pop(ctx);
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_global_string(ctx, def.globalName);
    putHiddenPointer(ctx, def.factoryKey, holder);
}

void attach(duk_context* ctx, const ClassDef& def, ScriptObject* obj) {
    adopt(obj, &def, duk_get_heapptr(ctx, -1));
    duk_push_string(ctx, def.refKey);
    duk_push_pointer(ctx, obj);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_HAVE_CONFIGURABLE |
                              DUK_DEFPROP_SET_ENUMERABLE);
}

void* refOf(duk_context* ctx, duk_idx_t idx, const ClassDef& def) {
    if (!duk_is_object(ctx, idx)) return nullptr;
    duk_get_prop_string(ctx, idx, def.refKey);
    void* p = duk_get_pointer(ctx, -1);
    duk_pop(ctx);
    if (!p) return nullptr;
    return lookup(p, &def, duk_get_heapptr(ctx, idx));
}

void* thisRef(duk_context* ctx, const ClassDef& def) {
    duk_push_this(ctx);
    void* p = refOf(ctx, -1, def);
    duk_pop(ctx);
    return p;
}

void pushNew(duk_context* ctx, const ClassDef& def, void* ptr) {
    // Owned here until a script object owns it: an engine error on the way
    // (no memory, class not installed) deletes it.
    std::unique_ptr<ScriptObject> obj(static_cast<ScriptObject*>(ptr));
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, prototypeKey(def).c_str());
    duk_remove(ctx, -2);
    if (!duk_is_object(ctx, -1)) {
        duk_pop(ctx);
        obj.reset();
        duk_type_error(ctx, "class %s is not installed", def.globalName);
    }
    duk_push_object(ctx);
    duk_dup(ctx, -2);
    duk_set_prototype(ctx, -2);
    duk_remove(ctx, -2);
    // No script code has seen the object yet, and none sees it unowned.
    attach(ctx, def, obj.get());
    obj.release();
}

}  // namespace detail

ScriptObject::~ScriptObject() {
    // A native object deleted outside its finalizer is forgotten too.
    std::lock_guard<std::mutex> lock(detail::liveLock());
    detail::liveObjects().erase(this);
}

void ModuleWrapper::install(duk_context* ctx) {
    static const duk_number_list_entry numbers[] = {{"FLAG_VERSION", 0.1}, {nullptr, 0.0}};
    const ModuleDef& def = moduleDef();
    duk_push_object(ctx);
    if (def.functions) duk_put_function_list(ctx, -1, def.functions);
    duk_put_number_list(ctx, -1, numbers);
    duk_put_global_string(ctx, def.globalName);
    putHiddenPointer(ctx, def.recordName, this);
    putHiddenPointer(ctx, "m_task", m_task);
}

}  // namespace js
