/*
 * Wraps the Duktape value-stack calls a plug-in makes through StackTools: each get with an index
 * first passes checkIndex, which throws into the engine for an index at or past the top, and then
 * reads the value, while the buffer and IQData calls copy data across so that plug-in and engine
 * never share a record.
 */
#include "plugins/stacktools.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "js/binding.h"
#include "js/jstask.h"
#include "js/objects/iqdata.h"
#include "plugins/pobaltineenv.h"
#include "plugins/queueaccess.h"

void StackTools::checkIndex(duk_context* ctx, int index) {
    // Only the upper bound is tested: with a top of 3, index 3 throws while -1 passes on to
    // duk_get_*, which resolves it from the top.
    if (index >= duk_get_top(ctx)) js::throwString(ctx, "%s", "Invalid stack request from plugin");
}

void StackTools::throwError(duk_context* ctx, const char* message) {
    if (message) duk_push_string(ctx, message);
    (void)duk_throw(ctx);
    abort();  // duk_throw does not return
}

int StackTools::getTop(duk_context* ctx) { return duk_get_top(ctx); }

double StackTools::getNumber(duk_context* ctx, int index) {
    checkIndex(ctx, index);
    return duk_get_number(ctx, index);
}

void StackTools::pushNumber(duk_context* ctx, double value) { duk_push_number(ctx, value); }

int StackTools::getInt(duk_context* ctx, int index) {
    checkIndex(ctx, index);
    return duk_get_int(ctx, index);
}

void StackTools::pushInt(duk_context* ctx, int value) { duk_push_int(ctx, value); }

bool StackTools::getBoolean(duk_context* ctx, int index) {
    checkIndex(ctx, index);
    return duk_get_boolean(ctx, index) != 0;
}

void StackTools::pushBoolean(duk_context* ctx, bool value) { duk_push_boolean(ctx, value ? 1 : 0); }

const char* StackTools::getString(duk_context* ctx, int index) {
    checkIndex(ctx, index);
    return duk_get_string(ctx, index);
}

void StackTools::pushString(duk_context* ctx, const char* text) {
    // A null text becomes a JavaScript null, not an empty string.
    if (text)
        duk_push_string(ctx, text);
    else
        duk_push_null(ctx);
}

CpxBlock* StackTools::getIQData(duk_context* ctx, int index) {
    checkIndex(ctx, index);
    IQData* iq = IQData::fromStack(ctx, index);
    if (!iq) js::throwString(ctx, "%s", "Invalid stack request from plugin : no IQData present");
    CpxBlock* block = iq->getBlock(true);
    // A 16-bit block that could not be converted is not handed out as floats.
    if (block && !block->floatdata) return nullptr;
    return block;
}

void StackTools::pushIQData(duk_context* ctx, CpxBlock* block) {
    JSTask* task = js::taskOf(ctx, true);
    // Without a task for the context nothing is pushed, so the stack count stays as it was.
    if (!task) return;
    IQData* iq = IQData::push(ctx, task);
    if (block) iq->setFromIQData(block, 0, block->length, 0, 0);
}

PluginBuffer* StackTools::getBuffer(duk_context* ctx, int index) {
    checkIndex(ctx, index);
    if (!duk_is_buffer_data(ctx, index)) js::throwString(ctx, "%s", "Wrong data type in stack");
    duk_size_t size = 0;
    void* bytes = duk_get_buffer_data(ctx, index, &size);
    PluginBuffer* record = new_plugin_buffer();
    // The length field is int32_t, so a buffer beyond INT32_MAX bytes, an empty one, or a failed
    // malloc yields a record with no bytes copied, left as new_plugin_buffer made it.
    if (bytes && size > 0 && size <= static_cast<duk_size_t>(std::numeric_limits<int32_t>::max())) {
        record->data = static_cast<uint8_t*>(malloc(size));
        if (record->data) {
            memcpy(record->data, bytes, size);
            record->length = static_cast<int32_t>(size);
        }
    }
    return record;
}

void StackTools::pushBuffer(duk_context* ctx, PluginBuffer* buffer) {
    if (!buffer) return;
    // A negative length is taken as 0, which still pushes an empty fixed buffer (flags 0).
    duk_size_t size = buffer->length > 0 ? static_cast<duk_size_t>(buffer->length) : 0;
    void* dest = duk_push_buffer_raw(ctx, size, 0);
    if (size > 0 && buffer->data) memcpy(dest, buffer->data, size);
}

void* StackTools::getThisPointer(duk_context* ctx) { return PobaltineEnv::instanceOfThis(ctx); }

PluginQueue* StackTools::getQueue(const char* name, bool create) {
    if (!name) return nullptr;
    return PluginQueue::hold(IQQueues::instance().getQueue(name, create));
}

FFTWMT* StackTools::getFFTPlanManager() { return &FFTWMT::instance(); }
