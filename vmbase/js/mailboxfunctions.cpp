#include "js/mailboxfunctions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/diag.h"
#include "js/binding.h"
#include "js/heaproom.h"
#include "js/jstask.h"
#include "js/mailbox.h"
#include "js/mailboxregistry.h"
#include "js/scriptvalues.h"

namespace {

// How often a waiting MBoxPopWait looks at a kill.
constexpr int64_t kPopWaitSliceMs = 20;

inline void kill_check(duk_context* ctx, JSTask* task) {
    if (task && task->getState() == TASK_STOPPING) raise_exit_requested(ctx);
}

bool task_stopping(void* arg) {
    JSTask* task = static_cast<JSTask*>(arg);
    return task && task->stopRequested();
}

// The text of a string option, or the fallback when the key holds another value.
std::optional<std::string> read_text_option(duk_context* ctx, duk_idx_t obj, const char* key,
                                            const std::optional<std::string>& fallback) {
    std::string text;
    if (js::optString(ctx, obj, key, &text)) return text;
    return fallback;
}

MqttOptions read_mqtt_options(duk_context* ctx, duk_idx_t idx) {
    MqttOptions o;
    if (!duk_is_object(ctx, idx)) return o;
    if (duk_has_prop_string(ctx, idx, "host")) o.host = read_text_option(ctx, idx, "host", mqtt_default_host());
    if (duk_has_prop_string(ctx, idx, "login"))
        o.login = read_text_option(ctx, idx, "login", mqtt_default_credential());
    if (duk_has_prop_string(ctx, idx, "pass")) o.pass = read_text_option(ctx, idx, "pass", mqtt_default_credential());
    if (duk_has_prop_string(ctx, idx, "topic")) o.topic = read_text_option(ctx, idx, "topic", std::nullopt);
    if (duk_has_prop_string(ctx, idx, "port")) {
        duk_get_prop_string(ctx, idx, "port");
        o.port = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 1883;
        duk_pop(ctx);
    }
    return o;
}

void push_message_object(duk_context* ctx, const MailMessage* msg) {
    duk_push_object(ctx);
    if (msg) {
        js::putBool(ctx, "msg_valid", true);
        js::putNumber(ctx, "msg_from", static_cast<double>(msg->getFrom()));
        js::putString(ctx, "msg_payload", msg->getPayload() ? msg->getPayload() : "");
    } else {
        js::putBool(ctx, "msg_valid", false);
        js::putInt(ctx, "msg_from", -1);
    }
}

// What a script keeps besides a message it pops: its variables, its stack,
// and room to work with the message. The heap as the script began counts its
// code, not these.
constexpr uint64_t kScriptRoomBytes = 64 * 1024;

// The longest payload whose message object the task's heap can take when it
// holds no more than it did as its script began, with room for the script to
// go on; a longer one never fits (and would stay first in line for good).
size_t payload_fit(const JSTask* task) {
    if (!task) return SIZE_MAX;
    const uint64_t need =
        task->getBaseBytes() + kScriptRoomBytes + js::kObjectHeapBytes + 3 * js::kPropertyHeapBytes;
    const uint64_t budget = task->getBudget();
    return budget > need ? static_cast<size_t>(budget - need) : 0;
}

// A pop from the mailbox `name` for the task; `serial` receives the mailbox's.
MailMessage* pop_for(const std::string& name, const JSTask* task, uint64_t* serial) {
    std::string report;
    MailMessage* msg = MailBoxRegistry::instance().pop(name.c_str(), payload_fit(task), &report, serial);
    // Printed once the registry's lock is let go: a write to a full pipe waits.
    if (!report.empty()) diag_err("%s", report.c_str());
    return msg;
}

// Hands a message popped from the mailbox `name` of that serial to the script
// as its message object (or the object without a message). When the heap
// cannot take the object, the error thrown while it is built leaves the
// message first in line in that mailbox again, for a later pop.
void hand_over(duk_context* ctx, const std::string& name, uint64_t serial, std::unique_ptr<MailMessage> msg) {
    struct PutBack {
        const std::string& name;
        uint64_t serial;
        std::unique_ptr<MailMessage>& msg;
        ~PutBack() {
            if (msg) MailBoxRegistry::instance().putBack(name.c_str(), serial, msg.release());
        }
    } putBack{name, serial, msg};
    push_message_object(ctx, msg.get());
    msg.reset();
}

}  // namespace

duk_ret_t js_MBoxCreate(duk_context* ctx) {
    duk_idx_t n = duk_get_top(ctx);
    if (n == 0) {
        duk_push_false(ctx);
        return 1;
    }
    std::string name = duk_require_string(ctx, 0);
    JSTask* task = js::taskOf(ctx);
    kill_check(ctx, task);
    MailBoxRegistry& registry = MailBoxRegistry::instance();
    if (registry.exists(name.c_str())) {
        duk_push_false(ctx);
        return 1;
    }
    bool created = false;
    MailBox* box = registry.getOrCreate(task, name.c_str(), &created);
    if (!created || n < 2) {
        duk_push_boolean(ctx, created);
        return 1;
    }
    // The mailbox is deleted only at this task's end, so it stays valid here
    // without the registry's lock while the connection is made.
    MqttOptions options = read_mqtt_options(ctx, 1);
    const bool connected = box->connectMqtt(options, task_stopping, task);
    // A failed creation leaves no mailbox: the name is free for another try.
    if (!connected) registry.deleteMailBox(task, box);
    duk_push_boolean(ctx, connected);
    return 1;
}

duk_ret_t js_MBoxPost(duk_context* ctx) {
    if (duk_get_top(ctx) < 2) {
        duk_push_false(ctx);
        return 1;
    }
    std::string name = duk_require_string(ctx, 0);
    JSTask* task = js::taskOf(ctx);
    kill_check(ctx, task);
    long tid = task ? static_cast<long>(task->getTID()) : -1;
    const char* tname = task ? task->getName() : "";
    std::string text;
    bool haveText = true;
    if (duk_is_string(ctx, 1)) {
        text = duk_get_string(ctx, 1);
    } else if (duk_is_boolean(ctx, 1)) {
        text = duk_get_boolean(ctx, 1) ? "true" : "false";
    } else if (duk_is_number(ctx, 1)) {
        // Wide enough for any double in "%f".
        char buf[512];
        snprintf(buf, sizeof(buf), "%f", duk_get_number(ctx, 1));
        text = buf;
    } else if (duk_is_object(ctx, 1)) {
        duk_dup(ctx, 1);
        const char* json = duk_json_encode(ctx, -1);
        if (json) {
            text = json;
        } else {
            diag_out("Task %ld (%s)  :: postMessage() Warning could not encode in JSON given object.\n", tid,
                     tname);
            haveText = false;
        }
        duk_pop(ctx);
    } else {
        haveText = false;
    }
    if (!haveText) {
        diag_out("Task %ld (%s) :: postMessage() Sending empty message ???.\n", tid, tname);
        duk_push_false(ctx);
        return 1;
    }
    MailMessage* msg = new MailMessage(task ? task->getTID() : -1, text.c_str(), static_cast<int64_t>(text.size()) + 1);
    std::string report;
    // A post to a broker that takes data slower than the posts come waits for
    // room; a kill ends the wait.
    const bool taken = MailBoxRegistry::instance().post(name.c_str(), msg, &report, task_stop_test(task));
    // Printed once the registry's lock is let go: a write to a full pipe waits.
    if (!report.empty()) diag_err("%s", report.c_str());
    kill_check(ctx, task);
    duk_push_boolean(ctx, taken);
    return 1;
}

duk_ret_t js_MBoxCheck(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) {
        duk_push_false(ctx);
        return 1;
    }
    std::string name = duk_require_string(ctx, 0);
    kill_check(ctx, js::taskOf(ctx));
    duk_push_boolean(ctx, MailBoxRegistry::instance().hasMessages(name.c_str()));
    return 1;
}

duk_ret_t js_MBoxExists(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) {
        duk_push_false(ctx);
        return 1;
    }
    std::string name = duk_require_string(ctx, 0);
    kill_check(ctx, js::taskOf(ctx));
    duk_push_boolean(ctx, MailBoxRegistry::instance().exists(name.c_str()));
    return 1;
}

duk_ret_t js_MBoxPop(duk_context* ctx) {
    if (duk_get_top(ctx) != 1) return 0;
    std::string name = duk_require_string(ctx, 0);
    JSTask* task = js::taskOf(ctx);
    kill_check(ctx, task);
    uint64_t serial = 0;
    std::unique_ptr<MailMessage> msg(pop_for(name, task, &serial));
    hand_over(ctx, name, serial, std::move(msg));
    return 1;
}

duk_ret_t js_MBoxPopWait(duk_context* ctx) {
    if (duk_get_top(ctx) != 2) return 0;
    std::string name = duk_require_string(ctx, 0);
    int64_t timeout = duk_require_int(ctx, 1);
    JSTask* task = js::taskOf(ctx);
    kill_check(ctx, task);
    int64_t start = nowMs();
    duk_gc(ctx, 0);
    if (task) task->setState(TASK_SLEEPING);
    MailBoxRegistry& registry = MailBoxRegistry::instance();
    std::unique_ptr<MailMessage> msg;
    uint64_t serial = 0;
    for (;;) {
        msg.reset(pop_for(name, task, &serial));
        if (msg) break;
        // Waits while the elapsed time does not exceed the timeout, woken by a
        // post (or the mailbox's deletion), in slices that look at a kill;
        // the last wait ends just past the timeout, for one more pop.
        // A finalizer of a heap being destroyed takes what is there and does not wait.
        const int64_t elapsed = nowMs() - start;
        if (elapsed > timeout || (task && task->hasFinished())) break;
        if (!registry.waitPosted(name.c_str(), std::min(kPopWaitSliceMs, timeout - elapsed + 1))) break;
        kill_check(ctx, task);
    }
    if (task) task->setState(TASK_RUNNING);
    hand_over(ctx, name, serial, std::move(msg));
    return 1;
}
