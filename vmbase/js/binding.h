// How native classes and modules reach scripts.
//
// A script class X is a native type T derived from js::ScriptObject (through
// js::ScriptClass<T>, see scriptclass.h) that provides
//     static const js::ClassDef& classDef();
//     static const duk_function_list_entry* methods();      // null-terminated
//     static T* construct(duk_context* ctx, js::ClassHolder<T>& holder);
// (ScriptClass<T> answers the first two from T's kClassDef and kMethods.)
// construct() is called by `new X(...)`; it answers a new native object, or
// null for a script object without one, and may throw. A constructor never
// takes a native object over: a pointer argument (a copied "_ref", or one that
// came through JX from another task) is refused like any argument the class
// does not accept. Native code wraps the objects it makes with js::push
// (ScriptClass::wrap).
// Every task builds one ClassHolder<T> per class (see scripttables.cpp), which
// defines the constructor, the prototype with the methods and the finalizer
// (defineClass), and is then the factory of T in that heap.
//
// A script module is a js::ModuleWrapper subclass with a ModuleDef.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "dukext.h"
#include "duktape.h"
#include "js/hiddenglobals.h"

class JSTask;

namespace js {

// The task of a heap, from "JSContainer" (or "m_task" with fromMTask).
JSTask* taskOf(duk_context* ctx, bool fromMTask = false);

// Pushes the formatted message as a plain string and throws it.
[[noreturn]] void throwString(duk_context* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Throws "exit requested from user" when the heap's task is being killed.
void killCheck(duk_context* ctx);
// Throws "Operation cancelled, task killed" when the task's stop was requested.
void cancelCheck(duk_context* ctx, JSTask* task);
[[noreturn]] void throwCancelled(duk_context* ctx);

struct ClassDef {
    const char* globalName;  // "IQData"
    const char* refKey;      // "IQData_ref"
    const char* factoryKey;  // "IQData_factory"
    duk_idx_t ctorArgs;      // argument count of the constructor (DUK_VARARGS allowed)
};

// What defineClass makes of a class: the constructor, a prototype with the
// methods (or whatever `fill` puts on it) and the finalizer, the prototype
// under "prototype", and the constructor as the global `globalName`. With a
// factory key, the holder is stored under it (a hidden global) and the
// prototype is kept where native code finds it for the objects it wraps.
struct ClassSpec {
    const char* globalName;
    duk_idx_t ctorArgs;
    duk_c_function ctor;
    duk_c_function finalizer;
    const duk_function_list_entry* methods;                // may be null
    void (*fill)(duk_context*, duk_idx_t proto, void* arg);  // after the methods; may be null
    void* fillArg;
    const char* factoryKey;                                // null: no factory
    void* holder;
};

// The one way to define a class in a heap: script classes, through their
// ClassHolder, and plug-in classes. The stack is left as it was.
void defineClass(duk_context* ctx, const ClassSpec& spec);

class ScriptObject;

namespace detail {
// Makes the script object on top of the stack the owner of `obj`, binds `obj`
// to the heap's task and stores the pointer under the class's "_ref" key.
void attach(duk_context* ctx, const ClassDef& def, ScriptObject* obj);
}  // namespace detail

// Base of every native object behind a script class. Live objects are known
// process-wide with the one script object that owns them (LiveObjects): only
// that object reaches its native object (a "_ref" pointer a script copied
// into another object, crafted, or carried to another task reaches nothing),
// and only its finalizer deletes it. While a method runs, its `this` and
// arguments are on the value stack, so the native objects it was given
// outlive the call.
//
// An object belongs to the heap that wrapped it: wrapping binds it to that
// heap's task, and only script objects of that heap reach it, so task() is
// always the task whose script calls the object's methods.
class ScriptObject {
public:
    // task: the object's task until a heap wraps it (the heap's own task).
    ScriptObject(duk_context* ctx, JSTask* task);
    virtual ~ScriptObject();
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;

    JSTask* task() const { return m_task; }

    // Tells the task that this object let go of `bytes` of native memory,
    // and runs a collection of its heap when the freed bytes make one due
    // (js/heapgcpacer.h).
    void nativeMemoryFreed(uint64_t bytes);
    // A collection of the task's heap when one is due; only from the task's
    // own thread while the task runs (never from another thread, nor while
    // the heap is being destroyed).
    void collectHeapIfDue();

private:
    friend void detail::attach(duk_context* ctx, const ClassDef& def, ScriptObject* obj);
    JSTask* m_task;
};

namespace detail {
// The object when `owner`, a script object of the heap ctx runs, owns it
// alive as an object of class `def`, else null.
ScriptObject* lookup(duk_context* ctx, void* ptr, const ClassDef* def, void* owner);
// True when `owner` owns the live object (and forgets the ownership).
bool release(void* ptr, const ClassDef* def, void* owner);
void* refOf(duk_context* ctx, duk_idx_t idx, const ClassDef& def);
void* thisRef(duk_context* ctx, const ClassDef& def);
// Wraps `ptr` in a new script object; false (undefined pushed, `ptr`
// untouched) when a script object owns it already.
bool pushNew(duk_context* ctx, const ClassDef& def, void* ptr);
}  // namespace detail

// Per-task, per-class holder: registers the class and makes its objects.
class ClassHolderBase {
public:
    ClassHolderBase(JSTask* task, duk_context* heap) : m_task(task), m_heap(heap) {}
    virtual ~ClassHolderBase() = default;
    JSTask* task() const { return m_task; }
    duk_context* heap() const { return m_heap; }

private:
    JSTask* m_task;
    duk_context* m_heap;
};

template <class T>
class ClassHolder : public ClassHolderBase {
public:
    ClassHolder(JSTask* task, duk_context* heap) : ClassHolderBase(task, heap) {
        const ClassDef& def = T::classDef();
        defineClass(heap, ClassSpec{def.globalName, def.ctorArgs, &constructor, &finalizer, T::methods(), nullptr,
                                    nullptr, def.factoryKey, this});
    }

    static ClassHolder<T>* of(duk_context* ctx) {
        return static_cast<ClassHolder<T>*>(getHiddenPointer(ctx, T::classDef().factoryKey));
    }

private:
    static duk_ret_t constructor(duk_context* ctx) {
        if (!duk_is_constructor_call(ctx)) return DUK_RET_TYPE_ERROR;
        ClassHolder<T>* holder = of(ctx);
        if (!holder) return DUK_RET_TYPE_ERROR;
        std::unique_ptr<T> obj(T::construct(ctx, *holder));
        if (obj) {
            duk_push_this(ctx);
            detail::attach(ctx, T::classDef(), obj.get());
            obj.release();
            duk_pop(ctx);
        }
        return 0;
    }

    static duk_ret_t finalizer(duk_context* ctx) {
        // Scripts can reach this function (Duktape.fin of the prototype) and
        // call it on a live object, even from inside one of its methods: only
        // the engine's own finalizer run deletes the native object.
        if (!duk_ext_is_being_finalized(ctx, 0)) return 0;
        duk_get_prop_string(ctx, 0, T::classDef().refKey);
        void* ptr = duk_get_pointer(ctx, -1);
        duk_pop(ctx);
        if (ptr && detail::release(ptr, &T::classDef(), duk_get_heapptr(ctx, 0))) {
            delete static_cast<T*>(static_cast<ScriptObject*>(ptr));
        }
        return 0;
    }
};

// The native object of the script object at `idx`, or null when the value is
// not an object of class T.
template <class T>
T* fromStack(duk_context* ctx, duk_idx_t idx) {
    return static_cast<T*>(static_cast<ScriptObject*>(detail::refOf(ctx, idx, T::classDef())));
}

// The native object of `this`, or null.
template <class T>
T* self(duk_context* ctx) {
    return static_cast<T*>(static_cast<ScriptObject*>(detail::thisRef(ctx, T::classDef())));
}

// Wraps `obj`, which native code has just made, in a new script object of
// class T (the class's own prototype, whatever a script did to the global
// constructor); the script object owns it, binds it to this heap's task and
// stays on the stack. An object that a script object owns already is refused:
// undefined is pushed and null answered. When the class is not installed in
// this heap, `obj` is deleted and a TypeError thrown.
template <class T>
T* push(duk_context* ctx, T* obj) {
    return detail::pushNew(ctx, T::classDef(), static_cast<ScriptObject*>(obj)) ? obj : nullptr;
}

// ---- modules --------------------------------------------------------------

struct ModuleDef {
    const char* globalName;  // "System"
    const char* recordName;  // "DUKSystemWrapper"
    const duk_function_list_entry* functions;
};

class ModuleWrapper {
public:
    explicit ModuleWrapper(JSTask* task) : m_task(task) {}
    virtual ~ModuleWrapper() = default;
    virtual const ModuleDef& moduleDef() const = 0;
    // Creates the global module object and the hidden globals.
    void install(duk_context* ctx);
    JSTask* task() const { return m_task; }

private:
    JSTask* m_task;
};

// The wrapper W of this heap (W::kRecordName), or null.
template <class W>
W* moduleOf(duk_context* ctx) {
    return static_cast<W*>(getHiddenPointer(ctx, W::kRecordName));
}

// A module-function entry (DUK_VARARGS) for F: a call with fewer than
// MinArgs arguments answers undefined without calling F.
template <duk_c_function F, duk_idx_t MinArgs>
duk_ret_t minArgs(duk_context* ctx) {
    return duk_get_top(ctx) < MinArgs ? 0 : F(ctx);
}

}  // namespace js
