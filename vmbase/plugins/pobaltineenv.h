// The per-task plug-in environment: defines imported plug-in classes in the
// task's heap and serves their objects.
#pragma once
#include <set>
#include <string>

#include "duktape.h"
#include "plugins/ipobaltineenv.h"

class PluginClass;

class PobaltineEnv : public IPobaltineEnv {
public:
    // Made with the task's heap; stores itself in the heap's hidden global "PobaltEnv".
    explicit PobaltineEnv(duk_context* ctx);
    ~PobaltineEnv() override;

    // The environment of the heap, or null (also for a null context).
    static PobaltineEnv* fromContext(duk_context* ctx);

    void* getThisPointer(const char* className) override;
    void setThisPointer(void* ptr) override;
    void addMethod(const char* name, duk_c_function fn, bool varargs) override;

    // Files the class in the process-wide class map (the first class of a name
    // stays there) and defines it in this heap as a global constructor, unless
    // this heap has it already. ctx: the calling thread of this heap (default:
    // the heap's own context). Answers true; false for a class without a name.
    bool registerPluginClass(PluginClass* cls, duk_context* ctx = nullptr);

    // The native instance of `this` for a plug-in method: only the object a
    // plug-in constructor made owns its instance, and a method gets only
    // instances of its own class. Other objects give their raw "THIS_REFPTR".
    static void* instanceOfThis(duk_context* ctx);

    // The class of that name in the process-wide class map, or null.
    static PluginClass* findClass(const char* name);

private:
    friend class ActiveContext;
    struct Registration {
        PobaltineEnv* env;
        PluginClass* cls;
        const char* name;
    };
    // The prototype of a plug-in class: its "className", then what the
    // plug-in adds with addMethod.
    static void fillPrototype(duk_context* ctx, duk_idx_t proto, void* arg);
    duk_context* context() const { return m_active ? m_active : m_ctx; }

    duk_context* m_ctx;
    duk_context* m_active = nullptr;        // the calling thread while the host calls the plug-in
    PluginClass* m_registering = nullptr;   // the class whose methods are being added
    std::set<std::string> m_defined;        // classes defined in this heap
};

duk_ret_t plugin_object_constructor(duk_context* ctx);
duk_ret_t plugin_object_finalizer(duk_context* ctx);
