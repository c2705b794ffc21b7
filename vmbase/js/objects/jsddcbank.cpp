/*
 * Exposes a DDC bank on a receiver to scripts as the "DDCBank" class. The constructor takes a
 * radio object, an optional channel count and an optional block size, and builds a DDCBank that
 * the object owns and deletes. createChannel asks that bank for a channel at a whole, positive
 * sample rate and wraps it as a DDCBankChannel object, answering false when the bank gives none.
 * getChannels, hasSpareChannel and shutdown read or act on the same bank; without one they answer
 * an empty array or false.
 */
#include "js/objects/jsddcbank.h"

#include <cmath>
#include <memory>

#include "base/numbers.h"
#include "js/jstask.h"
#include "js/objects/jsddcbankchannel.h"
#include "js/objects/jsradio.h"
#include "js/scriptvalues.h"
#include "radio/sliceouputqueue.h"
#include "radio/streamslicer.h"

namespace {

const char* const kClass = "DDCBank";
// More channels than this are not asked of one bank: each holds several
// FFT-sized buffers.
constexpr int kMaxChannelCount = 4096;

// A static function: it finds its object itself, so exactly one argument is checked before
// anything else.
duk_ret_t js_createChannel(duk_context* ctx) {
    if (duk_get_top(ctx) != 1)
        js::throwString(ctx, "Runtime Error %s::createChannel( samplerate ) needs samplerate parameter", kClass);
    JDDCBank* self = JDDCBank::self(ctx);
    // Without a native object nothing is pushed and the script gets undefined.
    if (!self) return 0;
    // The rate is made a whole number first, so the test below refuses zero and negatives. The
    // bank gets it back as a float, with an offset of 0.
    const int64_t rate = clampToInteger<int64_t>(duk_to_number(ctx, 0));
    if (rate <= 0) js::throwString(ctx, "Runtime Error %s::createChannel(samplerate) samplerate must be > 0", kClass);
    DDCBank* bank = self->getBank();
    std::shared_ptr<SliceOuputQueue> channel = bank ? bank->createChannel(static_cast<float>(rate), 0.0f) : nullptr;
    if (!channel) {
        duk_push_false(ctx);
        return 1;
    }
    JSTask* task = self->task();
    // A task that is being stopped does not become the owner: the channel gets -1, as it does when
    // there is no task.
    channel->setOwnerTask(task && !task->stopRequested() ? task->getTID() : -1);
    // The wrapper is left on the stack as the single result.
    JDDCBankChannel::push(ctx, task, channel);
    return 1;
}

}  // namespace

const js::ClassDef JDDCBank::kClassDef{"DDCBank", "DDCBank_ref", "DDCBank_factory", DUK_VARARGS};

const duk_function_list_entry JDDCBank::kMethods[] = {
    {"createChannel", js_createChannel, DUK_VARARGS},
    {"getChannels", JDDCBank::method<&JDDCBank::js_getChannels>, 0},
    {"hasSpareChannel", JDDCBank::method<&JDDCBank::js_hasSpareChannel, js::Absent::False>, 0},
    {"shutdown", JDDCBank::method<&JDDCBank::js_shutdown, js::Absent::False>, 0},
    {nullptr, nullptr, 0},
};

JDDCBank::JDDCBank(duk_context* ctx, JSTask* task) : ScriptClass(ctx, task) {}

JDDCBank::~JDDCBank() { delete m_bank; }

JDDCBank* JDDCBank::construct(duk_context* ctx, js::ClassHolder<JDDCBank>& holder) {
    const duk_idx_t n = duk_get_top(ctx);
    if (n == 0) js::throwString(ctx, "Class %s : constructor expects arguments ", kClass);
    // A raw pointer as the first argument makes no object instead of throwing.
    if (duk_is_pointer(ctx, 0)) return nullptr;
    JSRadio* radio = JSRadio::isJSRadio(ctx, 0) ? JSRadio::fromStack(ctx, 0) : nullptr;
    std::shared_ptr<RadioDevice> device = radio ? radio->getDevice() : nullptr;
    if (!device) js::throwString(ctx, "Class %s : constructor expects a JSRadio as first argument", kClass);
    int channels = 8;
    // Clamped to 0..4096, so a count of 0 passes. Without the argument the bank gets 8 channels.
    if (n > 1) channels = clampToInteger<int>(duk_to_number(ctx, 1), 0, kMaxChannelCount);
    uint32_t blockSize = 0;
    // A negative size counts by its magnitude: -1024 gives 1024. A missing size stays 0 and is
    // passed on as is.
    if (n > 2) blockSize = clampToInteger<uint32_t>(std::fabs(duk_to_number(ctx, 2)));
    JSTask* task = holder.task();
    JDDCBank* b = new JDDCBank(ctx, task);
    // The bank is created with the task's ID, or -1 without a task.
    b->m_bank = new DDCBank(task ? task->getTID() : -1, device, channels, blockSize);
    return b;
}

duk_ret_t JDDCBank::js_getChannels(duk_context* ctx) {
    // The array is pushed before the bank check, so an object without a bank answers [] rather
    // than undefined.
    duk_idx_t arr = duk_push_array(ctx);
    if (!m_bank) return 1;
    duk_uarridx_t i = 0;
    for (const DDCChannelDescriptor& d : m_bank->getChannels()) {
        duk_push_object(ctx);
        js::putString(ctx, "data_type", "ddc_channel");
        js::putString(ctx, "uuid", d.uuid.c_str());
        // The channel's position in the bank is what scripts see as its id.
        js::putInt(ctx, "ddc_channel_id", d.position);
        js::putInt(ctx, "bandwidth", d.bandwidth);
        js::putNumber(ctx, "offset", d.offset);
        duk_put_prop_index(ctx, arr, i++);
    }
    return 1;
}

duk_ret_t JDDCBank::js_hasSpareChannel(duk_context* ctx) {
    duk_push_boolean(ctx, m_bank && m_bank->hasSpareChannel());
    return 1;
}

duk_ret_t JDDCBank::js_shutdown(duk_context* ctx) {
    if (!m_bank) {
        duk_push_false(ctx);
        return 1;
    }
    duk_push_boolean(ctx, m_bank->shutdown());
    return 1;
}
