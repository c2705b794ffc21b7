#include "plugins/pobaltineenv.h"

#include <map>
#include <mutex>

#include "dukext.h"
#include "js/binding.h"
#include "js/vmsystem.h"
#include "plugins/pluginclass.h"

namespace {

const char* const kEnvKey = "PobaltEnv";
const char* const kThisRef = "THIS_REFPTR";
const char* const kClassName = "className";
// On every method function: the class it was added for.
const char* const kMethodClass = DUK_HIDDEN_SYMBOL("PluginMethodClass");

// The plug-in classes by name, for every task (guarded by the plug-in mutex).
std::map<std::string, PluginClass*> g_pluginClasses;

// The instance of every live plug-in object, by its script object (guarded by
// the plug-in mutex). Only these are handed to methods and to destroyInstance,
// so a pointer copied into another object is never used or released twice.
struct InstanceRecord {
    void* instance;
    PluginClass* cls;
    const PobaltineEnv* env;
};
std::map<void*, InstanceRecord> g_instances;

}  // namespace

// Makes the calling thread the context of the environment while plug-in code runs.
class ActiveContext {
public:
    ActiveContext(PobaltineEnv* env, duk_context* ctx) : m_env(env) {
        if (m_env) {
            m_saved = m_env->m_active;
            m_env->m_active = ctx;
        }
    }
    ~ActiveContext() {
        if (m_env) m_env->m_active = m_saved;
    }
    ActiveContext(const ActiveContext&) = delete;
    ActiveContext& operator=(const ActiveContext&) = delete;

private:
    PobaltineEnv* m_env;
    duk_context* m_saved = nullptr;
};

PobaltineEnv::PobaltineEnv(duk_context* ctx) : m_ctx(ctx) {
    if (m_ctx) js::putHiddenPointer(m_ctx, kEnvKey, this);
}

PobaltineEnv::~PobaltineEnv() {
    // The heap is gone: forget the records of objects it did not finalise.
    std::lock_guard<std::mutex> lock(VMSystem::pluginMutex());
    for (auto it = g_instances.begin(); it != g_instances.end();) {
        if (it->second.env == this)
            it = g_instances.erase(it);
        else
            ++it;
    }
}

PobaltineEnv* PobaltineEnv::fromContext(duk_context* ctx) {
    if (!ctx) return nullptr;
    return static_cast<PobaltineEnv*>(js::getHiddenPointer(ctx, kEnvKey));
}

PluginClass* PobaltineEnv::findClass(const char* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(VMSystem::pluginMutex());
    auto it = g_pluginClasses.find(name);
    return it == g_pluginClasses.end() ? nullptr : it->second;
}

void* PobaltineEnv::getThisPointer(const char* className) {
    if (className && findClass(className)) return nullptr;
    duk_context* ctx = context();
    duk_push_this(ctx);
    void* ptr = nullptr;
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, kThisRef);
        ptr = duk_get_pointer(ctx, -1);
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return ptr;
}

void PobaltineEnv::setThisPointer(void* ptr) {
    if (!ptr) return;
    duk_context* ctx = context();
    duk_push_this(ctx);
    if (duk_is_object(ctx, -1)) {
        duk_push_pointer(ctx, ptr);
        duk_put_prop_string(ctx, -2, kThisRef);
    }
    duk_pop(ctx);
}

void PobaltineEnv::addMethod(const char* name, duk_c_function fn, bool varargs) {
    if (!name || !fn) return;
    duk_context* ctx = context();
    duk_push_c_function(ctx, fn, varargs ? DUK_VARARGS : 0);
    if (m_registering) {
        duk_push_pointer(ctx, m_registering);
        duk_put_prop_string(ctx, -2, kMethodClass);
    }
    duk_put_prop_string(ctx, -2, name);
}

bool PobaltineEnv::registerPluginClass(PluginClass* cls, duk_context* ctx) {
    if (!cls) return false;
    const char* className = cls->getClassName();
    if (!className || !*className) return false;
    std::string name(className);
    if (!ctx) ctx = m_ctx;
    {
        // The first class filed under a name serves every task.
        std::lock_guard<std::mutex> lock(VMSystem::pluginMutex());
        auto it = g_pluginClasses.find(name);
        if (it == g_pluginClasses.end())
            g_pluginClasses[name] = cls;
        else
            cls = it->second;
    }
    if (m_defined.count(name)) return true;

    duk_idx_t base = duk_get_top(ctx);
    duk_push_c_function(ctx, plugin_object_constructor, 0);
    duk_idx_t proto = duk_push_object(ctx);
    duk_push_string(ctx, name.c_str());
    duk_put_prop_string(ctx, proto, kClassName);
    {
        ActiveContext active(this, ctx);
        PluginClass* saved = m_registering;
        m_registering = cls;
        try {
            cls->registerMethods(this);
        } catch (...) {
            m_registering = saved;
            throw;
        }
        m_registering = saved;
    }
    duk_set_top(ctx, proto + 1);  // whatever the plug-in left above the prototype
    duk_push_c_function(ctx, plugin_object_finalizer, 1);
    duk_set_finalizer(ctx, proto);
    duk_put_prop_string(ctx, base, "prototype");
    duk_put_global_string(ctx, name.c_str());
    duk_set_top(ctx, base);
    m_defined.insert(name);
    return true;
}

void* PobaltineEnv::instanceOfThis(duk_context* ctx) {
    PluginClass* expected = nullptr;
    duk_push_current_function(ctx);
    if (duk_is_function(ctx, -1)) {
        duk_get_prop_string(ctx, -1, kMethodClass);
        expected = static_cast<PluginClass*>(duk_get_pointer(ctx, -1));
        duk_pop(ctx);
    }
    duk_pop(ctx);

    duk_push_this(ctx);
    if (!duk_is_object(ctx, -1)) {
        duk_pop(ctx);
        return nullptr;
    }
    void* owner = duk_get_heapptr(ctx, -1);
    duk_get_prop_string(ctx, -1, kThisRef);
    void* raw = duk_get_pointer(ctx, -1);
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, kClassName);
    std::string className = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
    duk_pop_2(ctx);

    std::lock_guard<std::mutex> lock(VMSystem::pluginMutex());
    auto it = g_instances.find(owner);
    if (it != g_instances.end()) {
        if (expected && expected != it->second.cls) return nullptr;
        return it->second.instance;
    }
    // Not an object made by a plug-in constructor: a plug-in method, or an
    // object that claims a plug-in class, has no instance.
    if (expected || (!className.empty() && g_pluginClasses.count(className))) return nullptr;
    return raw;
}

duk_ret_t plugin_object_constructor(duk_context* ctx) {
    if (!duk_is_constructor_call(ctx)) return DUK_RET_TYPE_ERROR;
    duk_push_this(ctx);
    duk_idx_t self = duk_get_top_index(ctx);
    duk_get_prop_string(ctx, self, kClassName);
    if (!duk_is_string(ctx, -1)) return 0;
    std::string name = duk_get_string(ctx, -1);
    duk_pop(ctx);
    PluginClass* cls = PobaltineEnv::findClass(name.c_str());
    if (!cls) return 0;
    PobaltineEnv* env = PobaltineEnv::fromContext(ctx);
    void* instance;
    {
        ActiveContext active(env, ctx);
        instance = cls->createInstance(env);
    }
    if (instance) {
        std::lock_guard<std::mutex> lock(VMSystem::pluginMutex());
        g_instances[duk_get_heapptr(ctx, self)] = InstanceRecord{instance, cls, env};
    }
    duk_push_string(ctx, kThisRef);
    duk_push_pointer(ctx, instance);
    duk_def_prop(ctx, self,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                     DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_FORCE);
    return 0;
}

duk_ret_t plugin_object_finalizer(duk_context* ctx) {
    // A script may call this function itself (Duktape.fin of the prototype)
    // on a live object: only the engine's finalizer run destroys the instance.
    if (!duk_ext_is_being_finalized(ctx, 0)) return 0;
    void* owner = duk_get_heapptr(ctx, 0);
    InstanceRecord record{nullptr, nullptr, nullptr};
    {
        std::lock_guard<std::mutex> lock(VMSystem::pluginMutex());
        auto it = g_instances.find(owner);
        if (it == g_instances.end()) return 0;
        record = it->second;
        g_instances.erase(it);
    }
    record.cls->destroyInstance(record.instance);
    return 0;
}
