// The glue every script class shares, so that a class writes only its methods:
//
//     class IQData : public js::ScriptClass<IQData> {
//         static const js::ClassDef kClassDef;               // names and constructor arguments
//         static const duk_function_list_entry kMethods[];   // null-terminated
//         ...
//     };
//     {"getLength", IQData::method<&IQData::getLength>, 0},
//     {"setAttribute", IQData::method<&IQData::setAttribute, js::Absent::False>, 1},
//     {"getName", IQData::getter<&IQData::getName>, 0},
//
// method<> calls the member on the native object of `this`; without one (an
// object the constructor refused, a copied or foreign "_ref", another class's
// object) it answers the method's default instead. Methods that look at their
// arguments before `this` stay static functions that call self().
#pragma once
#include <string>
#include <type_traits>
#include <utility>

#include "js/binding.h"

namespace js {

// A method's argument count when any number is taken.
constexpr int kAnyArgs = -1;

// What a method answers without a native object.
enum class Absent { Undefined, False, Zero, EmptyString, Null, EmptyObject, EmptyArray };

// Pushes the answer (nothing for Undefined) and returns the method's result count.
duk_ret_t answerAbsent(duk_context* ctx, Absent a);

// Pushes a native value as scripts see it: a boolean, a number (integers of
// more than 32 bits as doubles), a string (null for a null text).
template <class V>
void pushValue(duk_context* ctx, const V& v) {
    if constexpr (std::is_same_v<V, bool>)
        duk_push_boolean(ctx, v);
    else if constexpr (std::is_integral_v<V> && sizeof(V) <= 4 && std::is_signed_v<V>)
        duk_push_int(ctx, v);
    else if constexpr (std::is_integral_v<V> && sizeof(V) <= 4)
        duk_push_uint(ctx, v);
    else if constexpr (std::is_arithmetic_v<V>)
        duk_push_number(ctx, static_cast<double>(v));
    else if constexpr (std::is_same_v<V, std::string>)
        duk_push_lstring(ctx, v.data(), v.size());
    else
        duk_push_string(ctx, v);
}

// A member's answer through `convert` (none: as it is), pushed; 1 result.
template <auto Convert = nullptr, class V>
duk_ret_t answerValue(duk_context* ctx, const V& v) {
    if constexpr (std::is_same_v<decltype(Convert), std::nullptr_t>)
        pushValue(ctx, v);
    else
        pushValue(ctx, Convert(v));
    return 1;
}

template <class T>
class ScriptClass : public ScriptObject {
public:
    using ScriptObject::ScriptObject;

    // What ClassHolder<T> defines: the class's own kClassDef and kMethods.
    static const ClassDef& classDef() { return T::kClassDef; }
    static const duk_function_list_entry* methods() { return T::kMethods; }
    // `new X(name)`, unless the class makes its objects itself: an object of
    // that name (T(ctx, task, name)) when the first argument is a string,
    // none otherwise.
    static T* construct(duk_context* ctx, ClassHolder<T>& holder) {
        return duk_is_string(ctx, 0) ? new T(ctx, holder.task(), duk_get_string(ctx, 0)) : nullptr;
    }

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

    // A method-table entry for the member M (of T or of a base of T). With
    // Args (for a DUK_VARARGS entry), a call with another number of arguments
    // answers undefined without calling M (the object is looked at first).
    template <auto M, Absent A = Absent::Undefined, int Args = kAnyArgs>
    static duk_ret_t method(duk_context* ctx) {
        static_assert(std::is_invocable_r_v<duk_ret_t, decltype(M), T*, duk_context*>,
                      "a method is a member duk_ret_t (duk_context*)");
        T* me = self(ctx);
        if (!me) return answerAbsent(ctx, A);
        if (Args != kAnyArgs && duk_get_top(ctx) != Args) return 0;
        return (me->*M)(ctx);
    }

    // A method-table entry that answers the value of the member G (taking no
    // argument), through Convert when one is given (see answerValue).
    template <auto G, Absent A = Absent::Undefined, auto Convert = nullptr>
    static duk_ret_t getter(duk_context* ctx) {
        T* me = self(ctx);
        return me ? answerValue<Convert>(ctx, (me->*G)()) : answerAbsent(ctx, A);
    }
};

}  // namespace js
