// The glue every script class shares, so that a class writes only its methods:
//
//     class IQData : public js::ScriptClass<IQData> { ... };
//     {"getLength", IQData::method<&IQData::getLength>, 0},
//     {"setAttribute", IQData::method<&IQData::setAttribute, js::Absent::False>, 1},
//
// method<> calls the member on the native object of `this`; without one (an
// object the constructor refused, a copied or foreign "_ref", another class's
// object) it answers the method's default instead. Methods that look at their
// arguments before `this` stay static functions that call self().
#pragma once
#include <utility>

#include "js/binding.h"

namespace js {

// What a method answers without a native object.
enum class Absent { Undefined, False, Zero, EmptyString, Null, EmptyObject, EmptyArray };

// Pushes the answer (nothing for Undefined) and returns the method's result count.
duk_ret_t answerAbsent(duk_context* ctx, Absent a);

template <class T>
class ScriptClass : public ScriptObject {
public:
    using ScriptObject::ScriptObject;

    // The native object of `this` / of the value at idx, or null. Only the
    // script object that owns it reaches it, and only in the heap that
    // wrapped it.
    static T* self(duk_context* ctx) { return js::self<T>(ctx); }
    static T* fromStack(duk_context* ctx, duk_idx_t idx) { return js::fromStack<T>(ctx, idx); }
    // An object that carries the class's "_ref" property (owned or not).
    static bool isInstance(duk_context* ctx, duk_idx_t idx) {
        return duk_is_object(ctx, idx) && duk_has_prop_string(ctx, idx, T::classDef().refKey);
    }

    // The one way into a heap for an object native code has just made: a new
    // script object of the class owns it, left on the stack, and the object
    // belongs to this heap's task from now on. An object a script object owns
    // already is refused (undefined pushed, null answered).
    static T* wrap(duk_context* ctx, T* obj) { return js::push<T>(ctx, obj); }
    // Makes a new object and wraps it.
    template <class... A>
    static T* push(duk_context* ctx, JSTask* task, A&&... args) {
        return wrap(ctx, new T(ctx, task, std::forward<A>(args)...));
    }

    // A method-table entry for the member M.
    template <duk_ret_t (T::*M)(duk_context*), Absent A = Absent::Undefined>
    static duk_ret_t method(duk_context* ctx) {
        T* me = self(ctx);
        return me ? (me->*M)(ctx) : answerAbsent(ctx, A);
    }
};

}  // namespace js
