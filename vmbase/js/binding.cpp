#include "js/binding.h"

#include <cstdio>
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

ScriptObject* lookup(void* ptr, const ClassDef* def) {
    std::lock_guard<std::mutex> lock(liveLock());
    auto it = liveObjects().find(ptr);
    if (it == liveObjects().end() || it->second.def != def) return nullptr;
    return static_cast<ScriptObject*>(ptr);
}

bool release(void* ptr, const ClassDef* def, void* owner) {
    std::lock_guard<std::mutex> lock(liveLock());
    auto it = liveObjects().find(ptr);
    if (it == liveObjects().end() || it->second.def != def || it->second.owner != owner) return false;
    liveObjects().erase(it);
    return true;
}

void registerClass(duk_context* ctx, const ClassDef& def, const duk_function_list_entry* methods,
                   duk_c_function ctor, duk_c_function finalizer, void* holder) {
    duk_push_c_function(ctx, ctor, def.ctorArgs);
    duk_push_object(ctx);
    if (methods) duk_put_function_list(ctx, -1, methods);
    duk_push_c_function(ctx, finalizer, 1);
    duk_set_finalizer(ctx, -2);
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_global_string(ctx, def.globalName);
    putHiddenPointer(ctx, def.factoryKey, holder);
}

void* refOf(duk_context* ctx, duk_idx_t idx, const ClassDef& def) {
    if (!duk_is_object(ctx, idx)) return nullptr;
    duk_get_prop_string(ctx, idx, def.refKey);
    void* p = duk_get_pointer(ctx, -1);
    duk_pop(ctx);
    if (!p) return nullptr;
    return lookup(p, &def);
}

void* thisRef(duk_context* ctx, const ClassDef& def) {
    duk_push_this(ctx);
    void* p = refOf(ctx, -1, def);
    duk_pop(ctx);
    return p;
}

void pushNew(duk_context* ctx, const ClassDef& def, void* ptr) {
    adopt(static_cast<ScriptObject*>(ptr), &def, nullptr);
    duk_get_global_string(ctx, def.globalName);
    duk_push_pointer(ctx, ptr);
    duk_new(ctx, 1);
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
