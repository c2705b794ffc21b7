/*
 * Gives scripts the "DDCBankChannel" class, a handle on one shared SliceOuputQueue channel of a
 * DDC bank, found by key in the channel registry when the object is constructed. Every method goes
 * through channel_of. That helper throws when there is no native object, and yields no channel
 * after release or while the task is being stopped; methods then answer null, false, 0 or -1
 * instead of acting. getIQ pushes an IQData object and fills it with the channel's next block,
 * waiting if asked. release removes the channel from the registry and drops this handle's
 * reference, while other handles keep theirs.
 */
#include "js/objects/jsddcbankchannel.h"

#include <cmath>
#include <string>

#include "js/jstask.h"
#include "js/objects/iqdata.h"
#include "js/taskstate.h"
#include "radio/ddcbankchannelregistry.h"
#include "radio/sliceouputqueue.h"

namespace {

const char* const kClass = "DDCBankChannel";

// The object of `this` (or the method's "cannot find object" error), and its
// channel when it has one and its task is not being stopped.
std::shared_ptr<SliceOuputQueue> channel_of(duk_context* ctx, const char* method, JDDCBankChannel** out = nullptr) {
    // The object is checked before the task, so a missing object always throws, even in a stopping
    // task.
    JDDCBankChannel* self = JDDCBankChannel::self(ctx);
    if (!self) js::throwString(ctx, "%s.%s() cannot find object ", kClass, method);
    if (out) *out = self;
    JSTask* task = self->task();
    // A task being stopped is treated as having no channel, so a killed script stops driving it
    // without getting errors.
    if (task && task->stopRequested()) return nullptr;
    return self->getChannel();
}

// The frequency argument of setOffset and setCenterFrequency.
double frequency_arg(duk_context* ctx, const char* method) {
    // Called before channel_of in both setters, so argument errors throw before the object is
    // looked at.
    if (duk_get_top(ctx) < 1) js::throwString(ctx, "%s.%s() frequency missing ", kClass, method);
    // Only real numbers are taken: a string such as "100" becomes NaN and throws.
    const double v = duk_is_number(ctx, 0) ? duk_get_number(ctx, 0) : NAN;
    if (std::isnan(v)) js::throwString(ctx, "%s.%s() frequency number not valid, check value (NaN) ", kClass, method);
    return v;
}

duk_ret_t js_getUUID(duk_context* ctx) {
    auto c = channel_of(ctx, "getUUID");
    if (c)
        duk_push_string(ctx, c->getUUID().c_str());
    else
        duk_push_null(ctx);
    return 1;
}

duk_ret_t js_setOffset(duk_context* ctx) {
    const double f = frequency_arg(ctx, "setOffset");
    auto c = channel_of(ctx, "setOffset");
    if (c) c->setOffset(static_cast<float>(f));
    duk_push_boolean(ctx, c != nullptr);
    return 1;
}

duk_ret_t js_setCenterFrequency(duk_context* ctx) {
    const double mhz = frequency_arg(ctx, "setCenterFrequency");
    auto c = channel_of(ctx, "setCenterFrequency");
    // The argument is taken as MHz and turned into an offset from the device frequency. For
    // example, 100.5 with the device at 100000000 gives 500000.
    if (c) c->setOffset(static_cast<float>(mhz * 1e6 - static_cast<double>(c->getDeviceFrequency())));
    duk_push_boolean(ctx, c != nullptr);
    return 1;
}

// A method that answers a value of the channel (`none` without one).
template <const char* Name, auto G, auto None>
duk_ret_t channel_value(duk_context* ctx) {
    auto c = channel_of(ctx, Name);
    // Both branches of ?: must meet in one type, so None is written to match each getter's result:
    // -1, 0 or false.
    js::pushValue(ctx, c ? (c.get()->*G)() : None);
    return 1;
}

constexpr char kGetDDCChannelID[] = "getDDCChannelID";
constexpr char kGetCenterFrequency[] = "getCenterFrequency";
constexpr char kGetCenterOffset[] = "getCenterOffset";
constexpr char kGetSampleRate[] = "getSampleRate";
constexpr char kStart[] = "start";
constexpr char kStop[] = "stop";
constexpr char kIsRunning[] = "isRunning";

duk_ret_t js_getIQ(duk_context* ctx) {
    JDDCBankChannel* self = nullptr;
    auto c = channel_of(ctx, "getIQ", &self);
    // Not null here: channel_of throws when there is no object.
    JSTask* task = self->task();
    // Unlike the other methods, getIQ throws on a killed task instead of answering quietly.
    if (task && task->stopRequested()) js::throwString(ctx, "%s.getIQ() task killed ", kClass);
    // Waiting is asked for by any truthy first argument.
    const bool wait = duk_get_top(ctx) > 0 && duk_to_boolean(ctx, 0);
    // The object first: a heap that cannot take it throws before a block
    // leaves the channel.
    IQData* iq = IQData::push(ctx, task);
    CpxBlockPtr block;
    if (c) {
        // The task shows as blocked while popBlock may wait. The stop test handed to popBlock lets
        // a kill end that wait.
        if (task) task->setState(TASK_BLOCKED);
        block.reset(c->popBlock(wait, [task] { return task && task->stopRequested(); }));
        // A kill that came meanwhile throws here; the block is freed with it.
        if (task) task->setState(TASK_RUNNING);
    }
    // With no channel or no block, the IQData object is returned empty.
    if (iq && block) iq->setBlock(block.release());
    return 1;
}

duk_ret_t js_release(duk_context* ctx) {
    JDDCBankChannel* self = nullptr;
    auto c = channel_of(ctx, "release", &self);
    if (c) {
        // The key stops working for new handles at once. Handles in other tasks keep their own
        // shared reference.
        DDCBankChannelRegistry::instance().remove(c->getUUID());
        // After this, channel_of finds no channel for this handle, so every later method answers
        // the "none" value.
        self->forget();
    }
    duk_push_boolean(ctx, c != nullptr);
    return 1;
}

}  // namespace

const js::ClassDef JDDCBankChannel::kClassDef{"DDCBankChannel", "DDCBankChannel_ref", "DDCBankChannel_factory", DUK_VARARGS};

const duk_function_list_entry JDDCBankChannel::kMethods[] = {
    {"getUUID", js_getUUID, 0},
    {"getDDCChannelID", channel_value<kGetDDCChannelID, &SliceOuputQueue::getIndex, -1>, 0},
    {"setOffset", js_setOffset, DUK_VARARGS},
    {"setCenterFrequency", js_setCenterFrequency, DUK_VARARGS},
    {"getCenterFrequency", channel_value<kGetCenterFrequency, &SliceOuputQueue::getCenterFrequency, 0>, 0},
    {"getCenterOffset", channel_value<kGetCenterOffset, &SliceOuputQueue::getOffset, 0>, 0},
    {"getSampleRate", channel_value<kGetSampleRate, &SliceOuputQueue::getSampleRate, 0>, 0},
    {"stop", channel_value<kStop, &SliceOuputQueue::stop, false>, 0},
    {"start", channel_value<kStart, &SliceOuputQueue::start, false>, 0},
    {"isRunning", channel_value<kIsRunning, &SliceOuputQueue::isRunning, false>, 0},
    {"getIQ", js_getIQ, DUK_VARARGS},
    {"release", js_release, DUK_VARARGS},
    {nullptr, nullptr, 0},
};

JDDCBankChannel::JDDCBankChannel(duk_context* ctx, JSTask* task, std::shared_ptr<SliceOuputQueue> channel)
    : ScriptClass(ctx, task), m_channel(std::move(channel)) {}

// The channel stays in its bank and in the registry.
JDDCBankChannel::~JDDCBankChannel() = default;

// The first argument is the registry key, taken as a string whatever its type.
JDDCBankChannel* JDDCBankChannel::construct(duk_context* ctx, js::ClassHolder<JDDCBankChannel>& holder) {
    if (duk_get_top(ctx) == 0) js::throwString(ctx, "Class %s : constructor expects arguments ", kClass);
    if (duk_is_pointer(ctx, 0)) return nullptr;
    const std::string key = duk_safe_to_string(ctx, 0);
    JSTask* task = holder.task();
    std::shared_ptr<SliceOuputQueue> c;
    // A stopping task never looks the key up, so it always gets the "key is not valid" error.
    if (!task || !task->stopRequested()) c = DDCBankChannelRegistry::instance().find(key);
    if (!c) js::throwString(ctx, "Class %s : key [%s] is not valid ", kClass, key.c_str());
    // The channel is marked with the constructing task's ID, or -1 without a task.
    c->setOwnerTask(task ? task->getTID() : -1);
    return new JDDCBankChannel(ctx, task, c);
}
