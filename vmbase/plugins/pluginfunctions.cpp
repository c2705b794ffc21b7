/*
 * Script functions that load a plug-in library and import one of its classes, each answering true
 * or false. ImportObject fetches the class from VMSystem and registers it with the calling task's
 * PobaltineEnv, which defines it in that heap. Fewer than two arguments raise a script error,
 * while wrong argument types or exceptions thrown by the host give false.
 */
#include "plugins/pluginfunctions.h"

#include <string>

#include "js/binding.h"
#include "js/jstask.h"
#include "js/scriptvalues.h"
#include "js/vmsystem.h"
#include "plugins/pobaltineenv.h"

duk_ret_t js_loadPluginLib(duk_context* ctx) {
    if (duk_get_top(ctx) < 2) js::throwString(ctx, "%s", " loadPluginLib() : check parameters.");
    // Parts with a zero byte would name another library.
    std::string dir, name;
    if (!js::argPath(ctx, 0, &dir) || !js::argPath(ctx, 1, &name)) {
        duk_push_false(ctx);
        return 1;
    }
    bool ok = false;
    try {
        ok = VMSystem::instance().loadPluginLib(dir.c_str(), name.c_str());
    } catch (...) {
        // Whatever the library's code throws only fails the load.
        ok = false;
    }
    duk_push_boolean(ctx, ok);
    return 1;
}

duk_ret_t js_ImportObject(duk_context* ctx) {
    if (duk_get_top(ctx) < 2) js::throwString(ctx, "%s", " ImportObject() : check parameters.");
    if (!duk_is_string(ctx, 0) || !duk_is_string(ctx, 1)) {
        duk_push_false(ctx);
        return 1;
    }
    std::string library = duk_get_string(ctx, 0);
    std::string object = duk_get_string(ctx, 1);
    PluginClass* cls = nullptr;
    try {
        cls = VMSystem::instance().importObject(library.c_str(), object.c_str());
    } catch (...) {
        cls = nullptr;
    }
    // With no task behind the context there is no environment, so the class is defined nowhere and
    // the call answers false.
    PobaltineEnv* env = js::taskOf(ctx) ? PobaltineEnv::fromContext(ctx) : nullptr;
    if (!cls || !env) {
        duk_push_false(ctx);
        return 1;
    }
    duk_push_boolean(ctx, env->registerPluginClass(cls, ctx));
    return 1;
}
