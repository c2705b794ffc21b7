// "JSIQQueue": a script's handle on a named sample queue.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "js/binding.h"
#include "radio/streamcontrol.h"
#include "sampledata/iqqueues.h"

class RadioDevice;

struct file_feed_options;

class JSIQQueue : public js::ScriptObject {
public:
    JSIQQueue(duk_context* ctx, JSTask* task, const char* name = "no_name");
    ~JSIQQueue() override;

    static const js::ClassDef& classDef();
    static const duk_function_list_entry* methods();
    static JSIQQueue* construct(duk_context* ctx, js::ClassHolder<JSIQQueue>& holder);

    // A new handle (no named queue) wrapped in a new script object left on the stack.
    static JSIQQueue* push(duk_context* ctx, JSTask* task);
    static JSIQQueue* fromStack(duk_context* ctx, duk_idx_t idx);
    static bool isJSIQQueue(duk_context* ctx, duk_idx_t idx);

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

private:
    // The name to open: resolved by the task's script source.
    std::string resolve(const char* path) const;

    uint32_t m_id;
    std::string m_name;
    std::shared_ptr<IQQueue> m_queue;
    std::unique_ptr<StreamControlQueue> m_controlQueue;  // made by the first readFromRx
};
