// The process-wide registry of named mailboxes and of the mailboxes each task created.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/stoppredicate.h"

class JSTask;
class MailBox;
class MailMessage;

class MailBoxRegistry {
public:
    static MailBoxRegistry& instance();

    // The mailbox of that name, or null. The pointer is only safe to use by the
    // task that created the mailbox (no other thread deletes it).
    MailBox* find(const char* name);
    bool exists(const char* name);
    // Null without a task or with a missing or empty name; the existing
    // mailbox when the name is taken; else a new one filed under the task.
    // `created` tells which.
    MailBox* getOrCreate(JSTask* task, const char* name, bool* created = nullptr);
    // Takes the message; freed when no mailbox has that name. False only when
    // a bridged mailbox could neither send nor queue it (MailBox::post, which
    // lets go of the registry's lock before it waits for room; `stop` ends that wait).
    bool post(const char* name, MailMessage* msg, std::string* report = nullptr, const StopPredicate& stop = nullptr);
    bool hasMessages(const char* name);
    // The oldest message that fits (the caller owns it), or null; `serial`
    // receives the serial of the mailbox it came from. See MailBox::pop.
    MailMessage* pop(const char* name, size_t fits = SIZE_MAX, std::string* report = nullptr,
                     uint64_t* serial = nullptr);
    // Takes back a message popped from the mailbox of that name and serial
    // that could not be handed over: it is first in line there again. Freed
    // when that mailbox is gone, even when another one has its name now.
    void putBack(const char* name, uint64_t serial, MailMessage* msg);
    // Waits at most ms until the mailbox of that name holds a message or is
    // deleted; false at once when there is no such mailbox.
    bool waitPosted(const char* name, int64_t ms);
    bool taskHasMailBoxes(JSTask* task);
    // Removes and deletes the task's mailboxes, at the task's end: a bridge
    // hands what is queued to a broker that takes data, unless the task was killed.
    void deleteTaskMailBoxes(JSTask* task);
    // Removes and deletes one mailbox the task created (a bridged creation
    // whose connection failed), so that its name is free again.
    void deleteMailBox(JSTask* task, MailBox* box);

    // Same, by task id (the tests and the benchmark have no task objects).
    MailBox* getOrCreate(int64_t tid, const char* name, bool* created = nullptr);
    bool taskHasMailBoxes(int64_t tid);
    void deleteTaskMailBoxes(int64_t tid, const StopPredicate& stop = nullptr);
    void deleteMailBox(int64_t tid, MailBox* box);

private:
    MailBoxRegistry() = default;
    std::mutex m_lock;
    // Looked up by a name's text, without making a string of it under the lock.
    std::map<std::string, MailBox*, std::less<>> m_boxes;
    std::map<int64_t, std::vector<MailBox*>> m_byTask;
};
