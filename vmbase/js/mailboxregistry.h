#pragma once
// Placeholder of the mailbox registry until mailboxes land.
class JSTask;
class MailBoxRegistry {
public:
    static MailBoxRegistry& instance();
    bool taskHasMailBoxes(JSTask* task);
    void deleteTaskMailBoxes(JSTask* task);
};
