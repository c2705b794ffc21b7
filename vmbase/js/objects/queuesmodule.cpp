/*
 * The script "Queues" module: create pushes a JSIQQueue handle bound to a named queue from the
 * IQQueues registry, and delete removes a named queue there, answering the registry's result. Both
 * return undefined when the calling heap has no task.
 */
#include "js/objects/queuesmodule.h"

#include "js/objects/jsiqqueue.h"
#include "js/scriptvalues.h"
#include "sampledata/iqqueues.h"

namespace {

// Queues.create(name[, create]): a handle on the named queue.
duk_ret_t queues_create(duk_context* ctx) {
    JSTask* task = js::taskOf(ctx, true);
    const char* name = task ? js::argString(ctx, 0) : nullptr;
    if (!name) return 0;
    // With only a name the flag defaults to true; a second argument is coerced by the engine's
    // truthiness, so 0 or "" mean false.
    bool create = duk_get_top(ctx) < 2 ? true : duk_to_boolean(ctx, 1);
    JSIQQueue* handle = JSIQQueue::push(ctx, task);
    handle->setName(name);
    handle->setQueue(IQQueues::instance().getQueue(name, create));
    return 1;
}

// Queues.delete(name)
duk_ret_t queues_delete(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) js::throwString(ctx, "Queues.delete( name ? ) name argument missing");
    if (!js::taskOf(ctx, true)) return 0;
    const char* name = js::argString(ctx, 0);
    if (!name) js::throwString(ctx, "Queues.delete( name ? ) name argument not valid");
    duk_push_boolean(ctx, IQQueues::instance().delQueue(name));
    return 1;
}

const duk_function_list_entry kFunctions[] = {
    {"create", queues_create, DUK_VARARGS},
    {"delete", queues_delete, DUK_VARARGS},
    {nullptr, nullptr, 0},
};

const js::ModuleDef kDef{"Queues", DUKQueuesWrapper::kRecordName, kFunctions};

}  // namespace

const js::ModuleDef& DUKQueuesWrapper::moduleDef() const { return kDef; }
