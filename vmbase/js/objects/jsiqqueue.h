// "JSIQQueue": a script's handle on a named sample queue.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "js/scriptclass.h"
#include "radio/streamcontrol.h"
#include "sampledata/iqqueues.h"

class RadioDevice;

struct file_feed_options;

class JSIQQueue : public js::ScriptClass<JSIQQueue> {
public:
    JSIQQueue(duk_context* ctx, JSTask* task, const char* name = "no_name");
    ~JSIQQueue() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];

    // push(ctx, task) makes a new handle (no named queue) and wraps it.
    static bool isJSIQQueue(duk_context* ctx, duk_idx_t idx) { return isInstance(ctx, idx); }

    void setQueue(std::shared_ptr<IQQueue> queue) { m_queue = std::move(queue); }
    IQQueue* getQueue() const { return m_queue.get(); }
    void setName(const char* name) { m_name = name ? name : ""; }
    const char* getName() const { return m_name.c_str(); }

    // Starts a file feeder of the named queue; false when refused.
    bool openReader(const char* path, std::unique_ptr<file_feed_options> options);
    // Starts a queue writer of the named queue; false when refused or when
    // the file cannot be opened.
    bool writeToFile(const char* path, bool fromStart);
    // Feeds the named queue from the device's stream (0: the device keeps its
    // frequency or rate); false when the queue refuses.
    bool readFromRx(std::shared_ptr<RadioDevice> device, uint64_t frequency, uint64_t sampleRate);

    // ---- script methods, in prototype order ----
    // ReadFromRx and enqueue look at their argument first, isFromRx marks the
    // task running first: those are static functions.
    static duk_ret_t js_ReadFromRx(duk_context* ctx);
    static duk_ret_t js_isFromRx(duk_context* ctx);
    duk_ret_t js_ReadFromFile(duk_context* ctx);
    duk_ret_t js_isFromFile(duk_context* ctx);
    duk_ret_t js_stop(duk_context* ctx);
    duk_ret_t js_dequeue(duk_context* ctx);
    static duk_ret_t js_enqueue(duk_context* ctx);
    duk_ret_t js_writeToFile(duk_context* ctx);
    duk_ret_t js_isSendingToFile(duk_context* ctx);

private:
    // The name to open: resolved by the task's script source; false when it
    // would be too long.
    bool resolve(const char* path, std::string* out) const;

    uint32_t m_id;
    std::string m_name;
    std::shared_ptr<IQQueue> m_queue;
    std::unique_ptr<StreamControlQueue> m_controlQueue;  // made by the first readFromRx
};
