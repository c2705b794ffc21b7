#include "plugins/pobaltineenv.h"

#include <map>
#include <mutex>

#include "dukext.h"
#include "js/binding.h"
#include "js/liveobjects.h"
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

// The instance of every live plug-in object is recorded in the live-object
// registry, by its script object, with its class and the environment of its
// heap. Only these are handed to methods and to destroyInstance, so a pointer
// copied into another object is never used or released twice.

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
    js::LiveObjects::instance().forgetHeap(this);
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

    Registration reg{this, cls, name.c_str()};
    js::defineClass(ctx, js::ClassSpec{reg.name, 0, plugin_object_constructor, plugin_object_finalizer, nullptr,
                                       &PobaltineEnv::fillPrototype, &reg, nullptr, nullptr});
    m_defined.insert(name);
    return true;
}

void PobaltineEnv::fillPrototype(duk_context* ctx, duk_idx_t proto, void* arg) {
    Registration* reg = static_cast<Registration*>(arg);
    PobaltineEnv* env = reg->env;
    duk_push_string(ctx, reg->name);
    duk_put_prop_string(ctx, proto, kClassName);
    ActiveContext active(env, ctx);
    PluginClass* saved = env->m_registering;
    env->m_registering = reg->cls;
    try {
        reg->cls->registerMethods(env);
    } catch (...) {
        env->m_registering = saved;
        throw;
    }
    env->m_registering = saved;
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

    PobaltineEnv* env = fromContext(ctx);
    if (const void* instance = js::LiveObjects::instance().instanceOf(owner, expected, env))
        return const_cast<void*>(instance);
    // Not an object made by a plug-in constructor (or one of another class):
    // a plug-in method, or an object that claims a plug-in class, has no instance.
    std::lock_guard<std::mutex> lock(VMSystem::pluginMutex());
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
    if (instance) js::LiveObjects::instance().adopt(instance, cls, duk_get_heapptr(ctx, self), env);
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
    js::LiveObjects& live = js::LiveObjects::instance();
    js::LiveRecord record;
    if (!live.find(owner, &record) || !live.release(record.native, record.classKey, owner)) return 0;
    PluginClass* cls = static_cast<PluginClass*>(const_cast<void*>(record.classKey));
    cls->destroyInstance(const_cast<void*>(record.native));
    return 0;
}
