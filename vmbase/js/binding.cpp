/*
 * Connects Duktape heaps to native objects. Hidden pointers in the context lead back to the
 * JSTask, which the kill and cancel checks and ScriptObject's heap pacing consult. defineClass
 * installs a constructor and prototype under a global name, and a factory class also keeps a stash
 * copy of the prototype. pushNew and attach wrap a ScriptObject in a script object that carries
 * its pointer under the class's refKey, registered with LiveObjects. refOf accepts that pointer
 * only while LiveObjects records it for that object, class and heap.
 */
#include "js/binding.h"

#include <cstdio>
#include <memory>

#include "js/jstask.h"
#include "js/liveobjects.h"

namespace js {

JSTask* taskOf(duk_context* ctx, bool fromMTask) {
    // fromMTask reads the pointer that ModuleWrapper::install stores under m_task.
    return static_cast<JSTask*>(getHiddenPointer(ctx, fromMTask ? "m_task" : "JSContainer"));
}

void throwString(duk_context* ctx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    duk_push_vsprintf(ctx, fmt, ap);
    va_end(ap);
    // duk_throw does not return, so this function never returns normally.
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

ScriptObject::ScriptObject(duk_context*, JSTask* task) : m_task(task) {}

ScriptObject::~ScriptObject() {
    // A native object deleted outside its finalizer is forgotten too.
    LiveObjects::instance().forget(this);
}

void ScriptObject::nativeMemoryFreed(uint64_t bytes) {
    if (!m_task) return;
    m_task->gcPacer().countFreed(bytes);
    collectHeapIfDue();
}

void ScriptObject::collectHeapIfDue() {
    JSTask* task = m_task;
    if (!task || !task->isTaskThread()) return;
    int32_t state = task->getState();
    // Collection runs only on the task's own thread, and only while the task has started and has
    // neither ended nor failed.
    if (state == TASK_ENDED || state == TASK_FATAL || state == TASK_CREATED) return;
    duk_context* main = task->getHeap();
    if (!main) return;
    task->gcPacer().collectIfDue(main, task->getUsedBytes());
}

namespace {
// The heap stash keeps each class's prototype under this key, out of reach of
// scripts, for the objects that native code wraps.
std::string prototypeKey(const char* globalName) {
    std::string key(globalName);
    key += ".prototype";
    return key;
}
}  // namespace

void defineClass(duk_context* ctx, const ClassSpec& spec) {
    duk_idx_t base = duk_get_top(ctx);
    duk_push_c_function(ctx, spec.ctor, spec.ctorArgs);
    duk_idx_t proto = duk_push_object(ctx);
    if (spec.methods) duk_put_function_list(ctx, proto, spec.methods);
    if (spec.fill) spec.fill(ctx, proto, spec.fillArg);
    // The constructor sits at base and the prototype at base+1; this drops anything fill left
    // above them.
    duk_set_top(ctx, proto + 1);  // whatever a fill left above the prototype
    duk_push_c_function(ctx, spec.finalizer, 1);
    duk_set_finalizer(ctx, proto);
    if (spec.factoryKey) {
        duk_push_heap_stash(ctx);
        // Factory classes keep a stash copy of the prototype, which pushNew reads to build
        // instances without the constructor.
        duk_dup(ctx, proto);
        duk_put_prop_string(ctx, -2, prototypeKey(spec.globalName).c_str());
        duk_pop(ctx);
    }
    duk_put_prop_string(ctx, base, "prototype");
    // These puts move the prototype into the constructor and the constructor into the global;
    // set_top then restores base.
    duk_put_global_string(ctx, spec.globalName);
    if (spec.factoryKey) putHiddenPointer(ctx, spec.factoryKey, spec.holder);
    duk_set_top(ctx, base);
}

namespace detail {

ScriptObject* lookup(duk_context* ctx, void* ptr, const ClassDef* def, void* owner) {
    const void* found = LiveObjects::instance().instanceOf(owner, def, heapTag(ctx));
    // A pointer counts only if LiveObjects records exactly that pointer for this script object,
    // class and heap; otherwise the result is null.
    if (!found || found != ptr) return nullptr;
    return static_cast<ScriptObject*>(ptr);
}

bool release(void* ptr, const ClassDef* def, void* owner) { return LiveObjects::instance().release(ptr, def, owner); }

void attach(duk_context* ctx, const ClassDef& def, ScriptObject* obj) {
    void* owner = duk_get_heapptr(ctx, -1);
    obj->m_task = taskOf(ctx);
    LiveObjects::instance().adopt(obj, &def, owner, heapTag(ctx));
    duk_push_string(ctx, def.refKey);
    duk_push_pointer(ctx, obj);
    // Writable and configurable are declared but not set, so scripts can neither overwrite nor
    // delete the pointer.
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_HAVE_CONFIGURABLE |
                              DUK_DEFPROP_SET_ENUMERABLE);
}

void* refOf(duk_context* ctx, duk_idx_t idx, const ClassDef& def) {
    if (!duk_is_object(ctx, idx)) return nullptr;
    duk_get_prop_string(ctx, idx, def.refKey);
    void* p = duk_get_pointer(ctx, -1);
    duk_pop(ctx);
    if (!p) return nullptr;
    return lookup(ctx, p, &def, duk_get_heapptr(ctx, idx));
}

void* thisRef(duk_context* ctx, const ClassDef& def) {
    duk_push_this(ctx);
    void* p = refOf(ctx, -1, def);
    duk_pop(ctx);
    return p;
}

bool pushNew(duk_context* ctx, const ClassDef& def, void* ptr) {
    // A native object that is already live is never wrapped a second time.
    if (!ptr || LiveObjects::instance().isLive(ptr)) {
        duk_push_undefined(ctx);
        return false;
    }
    // Owned here until a script object owns it: an engine error on the way
    // (no memory, class not installed) deletes it.
    std::unique_ptr<ScriptObject> obj(static_cast<ScriptObject*>(ptr));
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, prototypeKey(def.globalName).c_str());
    duk_remove(ctx, -2);
    if (!duk_is_object(ctx, -1)) {
        duk_pop(ctx);
        // The object is deleted before duk_type_error, which does not return.
        obj.reset();
        duk_type_error(ctx, "class %s is not installed", def.globalName);
    }
    duk_push_object(ctx);
    duk_dup(ctx, -2);
    duk_set_prototype(ctx, -2);
    // Only the new object with the stored prototype remains, and attach expects its owner on top.
    duk_remove(ctx, -2);
    // No script code has seen the object yet, and none sees it unowned.
    attach(ctx, def, obj.get());
    // From here the object belongs to the script object and is recorded in LiveObjects.
    obj.release();
    return true;
}

}  // namespace detail

void ModuleWrapper::install(duk_context* ctx) {
    static const duk_number_list_entry numbers[] = {{"FLAG_VERSION", 0.1}, {nullptr, 0.0}};
    const ModuleDef& def = moduleDef();
    duk_push_object(ctx);
    if (def.functions) duk_put_function_list(ctx, -1, def.functions);
    duk_put_number_list(ctx, -1, numbers);
    duk_put_global_string(ctx, def.globalName);
    // taskOf(ctx, true) reads the m_task pointer stored here.
    putHiddenPointer(ctx, def.recordName, this);
    putHiddenPointer(ctx, "m_task", m_task);
}

}  // namespace js
