/*
 * Gives scripts the "Hub" class, a handle on a StreamHub kept in StreamHubRegistry. A handle is
 * attached once. It can attach at construction, by the name of a hub already registered. Otherwise
 * setInput attaches it: it builds and registers a new hub for a named queue or a DDC bank channel,
 * or takes the registry's hub for a radio. addOutput then adds named queues as output ports,
 * refusing any that would loop back into the hub's input, and start and stop post control messages
 * to the hub. The handle never frees the hub.
 */
#include "js/objects/jshub.h"

#include <memory>
#include <string>

#include "js/jstask.h"
#include "js/objects/jsddcbankchannel.h"
#include "js/objects/jsiqqueue.h"
#include "js/objects/jsradio.h"
#include "radio/sliceouputqueue.h"
#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"

namespace {

const char* const kClass = "Hub";

duk_ret_t js_setInput(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) js::throwString(ctx, "Runtime Error %s::setInput() needs parameters.", kClass);
    JHub* self = JHub::self(ctx);
    if (!self) js::throwString(ctx, "Runtime Error %s::setInput() internal error #1", kClass);
    // A handle holds one hub, so a second setInput throws rather than replacing it.
    if (self->getHub()) js::throwString(ctx, "Runtime Error %s::setInput() already has input configured", kClass);

    if (JSIQQueue::isJSIQQueue(ctx, 0)) {
        JSIQQueue* q = JSIQQueue::fromStack(ctx, 0);
        IQQueue* named = q ? q->getQueue() : nullptr;
        // A queue with no IQQueue, or one that is currently writing to a file, is refused with
        // false.
        if (!named || named->isSendingToFile()) {
            duk_push_false(ctx);
            return 1;
        }
        // The hub holds the named queue; once it is deleted and held by
        // nobody else, the hub's threads end.
        StreamHub* hub = new StreamHub(named->shared_from_this());
        StreamHubRegistry::instance().registerHub(hub);
        self->attach(hub, hub->getName());
        duk_push_true(ctx);
        return 1;
    }
    if (JDDCBankChannel::isDDCBankChannel(ctx, 0)) {
        JDDCBankChannel* ch = JDDCBankChannel::fromStack(ctx, 0);
        std::shared_ptr<SliceOuputQueue> channel = ch ? ch->getChannel() : nullptr;
        if (!channel) {
            duk_push_false(ctx);
            return 1;
        }
        // The hub reads the channel's output queue through a shared reference, so it stays valid
        // after a release of the script handle.
        StreamHub* hub = new StreamHub(channel->shareOutputQueue(), nullptr);
        StreamHubRegistry::instance().registerHub(hub);
        self->attach(hub, hub->getName());
        duk_push_true(ctx);
        return 1;
    }
    if (JSRadio::isJSRadio(ctx, 0)) {
        JSRadio* radio = JSRadio::fromStack(ctx, 0);
        std::shared_ptr<RadioDevice> dev = radio ? radio->getDevice() : nullptr;
        // No hub is built here: the radio's hub comes from the registry, and finding none answers
        // false.
        StreamHub* hub = dev ? StreamHubRegistry::instance().getHubForRadio(dev) : nullptr;
        if (!hub) {
            duk_push_false(ctx);
            return 1;
        }
        self->attach(hub, hub->getName());
        duk_push_true(ctx);
        return 1;
    }
    // An input of any other type answers false instead of throwing.
    duk_push_false(ctx);
    return 1;
}

duk_ret_t js_addOutput(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) js::throwString(ctx, "Runtime Error %s::addOutput() needs parameters.", kClass);
    JHub* self = JHub::self(ctx);
    if (!self) js::throwString(ctx, "Runtime Error %s::addOutput() internal error #1", kClass);
    if (!self->getHub()) js::throwString(ctx, "Runtime Error %s::addOutput() configure input first.", kClass);
    // Only named queues can be outputs; anything else throws.
    if (!JSIQQueue::isJSIQQueue(ctx, 0))
        js::throwString(ctx, "Runtime Error %s::addOutput() Object type not compatible", kClass);
    JSIQQueue* q = JSIQQueue::fromStack(ctx, 0);
    IQQueue* named = q ? q->getQueue() : nullptr;
    if (!named) js::throwString(ctx, "Runtime Error %s::addOutput() internal error #2", kClass);
    // The port holds the named queue until it is deleted; the port then
    // leaves the hub at the next block.
    JSTask* task = self->task();
    std::string port;
    // The registry writes the new port's name into `port`, and that name becomes the script's
    // result.
    switch (StreamHubRegistry::instance().addOutput(self->getHub(), named->shared_from_this(),
                                                   task ? task->getTID() : -1, port)) {
        case StreamHub::OutputResult::Added:
            break;
        case StreamHub::OutputResult::Ended:
            // The hub's input queue was deleted and nobody holds it: the hub
            // feeds nobody any more.
            js::throwString(ctx, "Runtime Error %s::addOutput() input queue deleted.", kClass);
        case StreamHub::OutputResult::OwnInput:
            js::throwString(ctx, "Runtime Error %s::addOutput() queue is the hub's input.", kClass);
        case StreamHub::OutputResult::FeedsInput:
            // Through the outputs of the hubs that read it.
            js::throwString(ctx, "Runtime Error %s::addOutput() queue feeds the hub's input.", kClass);
    }
    duk_push_string(ctx, port.c_str());
    return 1;
}

// Shared by start and stop. It throws the caller's message when there is no native object, and
// answers false on an unattached handle.
duk_ret_t post(duk_context* ctx, int16_t flags, const char* error) {
    JHub* self = JHub::self(ctx);
    if (!self) js::throwString(ctx, "%s", error);
    if (!self->getHub()) {
        duk_push_false(ctx);
        return 1;
    }
    // A kill ends a post that waits for room in the hub's control queue.
    self->getHub()->postControl(new_stream_control_message(flags), task_stop_test(self->task()));
    duk_push_true(ctx);
    return 1;
}

duk_ret_t js_start(duk_context* ctx) { return post(ctx, STREAM_START, "Runtime Error Hub::start() internal error #1"); }
duk_ret_t js_stop(duk_context* ctx) { return post(ctx, STREAM_STOP, "Runtime Error Hub::stop() internal error #1"); }

}  // namespace

const js::ClassDef JHub::kClassDef{"Hub", "Hub_ref", "JHub_factory", DUK_VARARGS};

const duk_function_list_entry JHub::kMethods[] = {
    {"getID", JHub::method<&JHub::js_getID, js::Absent::EmptyString>, 0},
    {"addOutput", js_addOutput, DUK_VARARGS},
    {"setInput", js_setInput, DUK_VARARGS},
    {"start", js_start, 0},
    {"stop", js_stop, 0},
    {nullptr, nullptr, 0},
};

JHub::JHub(duk_context* ctx, JSTask* task) : ScriptClass(ctx, task) {}

JHub* JHub::construct(duk_context* ctx, js::ClassHolder<JHub>& holder) {
    // With no argument the handle is returned unattached.
    if (duk_get_top(ctx) == 0) return new JHub(ctx, holder.task());
    // A non-string name makes no object.
    if (!duk_is_string(ctx, 0)) return nullptr;
    JHub* h = new JHub(ctx, holder.task());
    std::string name = duk_get_string(ctx, 0);
    // An unknown name still gives a handle; it stays unattached and gets no error.
    if (StreamHub* hub = StreamHubRegistry::instance().findHub(name)) h->attach(hub, name.c_str());
    return h;
}

void JHub::attach(StreamHub* hub, const char* name) {
    m_hub = hub;
    // The name is copied, so the caller's buffer may go away. A null name is stored as empty.
    m_hubName = name ? name : "";
}

duk_ret_t JHub::js_getID(duk_context* ctx) {
    if (const char* name = getHubName())
        duk_push_string(ctx, name);
    else
        duk_push_null(ctx);
    return 1;
}
