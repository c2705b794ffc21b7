/*
 * Keeps one process-wide map from mailbox name to mailbox and, per creating task id, the list of
 * mailboxes that task created, both under one mutex. Every post, pop, check and wait looks its
 * name up under that lock. A new mailbox is filed in both maps at once, and a deleted one leaves
 * both maps under the lock before it is deleted outside it. Posting and waiting pass the held lock
 * on to the mailbox, which may release it while it waits.
 */
#include "js/mailboxregistry.h"

#include <algorithm>

#include "js/jstask.h"
#include "js/mailbox.h"

MailBoxRegistry& MailBoxRegistry::instance() {
    // Never destroyed: tasks may still end while the process exits.
    static MailBoxRegistry* registry = new MailBoxRegistry();
    return *registry;
}

MailBox* MailBoxRegistry::find(const char* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_boxes.find(std::string_view(name));
    return it == m_boxes.end() ? nullptr : it->second;
}

bool MailBoxRegistry::exists(const char* name) { return find(name) != nullptr; }

MailBox* MailBoxRegistry::getOrCreate(JSTask* task, const char* name, bool* created) {
    if (created) *created = false;
    if (!task) return nullptr;
    return getOrCreate(task->getTID(), name, created);
}

MailBox* MailBoxRegistry::getOrCreate(int64_t tid, const char* name, bool* created) {
    if (created) *created = false;
    if (!name || !*name) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_boxes.find(std::string_view(name));
    // A taken name returns the existing mailbox, whoever created it, with created left false, and
    // files nothing new under tid.
    if (it != m_boxes.end()) return it->second;
    MailBox* box = new MailBox(name);
    // Keyed by the mailbox's own copy of its name, which the delete functions later erase by.
    m_boxes.emplace(box->getName(), box);
    m_byTask[tid].push_back(box);
    if (created) *created = true;
    return box;
}

bool MailBoxRegistry::post(const char* name, MailMessage* msg, std::string* report, const StopPredicate& stop) {
    // The registry owns msg from here on: it is freed when there is no name or no mailbox of that
    // name, and both cases still count as success.
    if (!msg) return true;
    if (!name) {
        delete msg;
        return true;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    auto it = m_boxes.find(std::string_view(name));
    if (it == m_boxes.end()) {
        delete msg;
        return true;
    }
    // The lock is passed on so that the mailbox can release it while it waits for room, for as
    // long as stop allows.
    return it->second->post(msg, report, &lock, stop);
}

bool MailBoxRegistry::hasMessages(const char* name) {
    if (!name) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_boxes.find(std::string_view(name));
    return it != m_boxes.end() && it->second->hasMessages();
}

MailMessage* MailBoxRegistry::pop(const char* name, size_t fits, std::string* report, uint64_t* serial) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_boxes.find(std::string_view(name));
    if (it == m_boxes.end()) return nullptr;
    // The serial is read under the same lock as the pop, so that putBack can tell this mailbox
    // apart from a newer one that took the same name.
    if (serial) *serial = it->second->getSerial();
    return it->second->pop(fits, report);
}

void MailBoxRegistry::putBack(const char* name, uint64_t serial, MailMessage* msg) {
    if (!msg) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = name ? m_boxes.find(std::string_view(name)) : m_boxes.end();
        // A mailbox found here is not being deleted: that begins once it is out of the map.
        if (it != m_boxes.end() && it->second->putBack(msg, serial)) return;
    }
    // Reached for a null name, a mailbox that is gone, or one that refused the serial; the message
    // is freed outside the lock.
    delete msg;
}

bool MailBoxRegistry::waitPosted(const char* name, int64_t ms) {
    if (!name) return false;
    std::unique_lock<std::mutex> lock(m_lock);
    auto it = m_boxes.find(std::string_view(name));
    if (it == m_boxes.end()) return false;
    // Released by the mailbox once it counts this waiter.
    it->second->waitPosted(lock, ms);
    // True only says that the mailbox existed; whether a message came or the time ran out is not
    // told.
    return true;
}

bool MailBoxRegistry::taskHasMailBoxes(JSTask* task) { return task && taskHasMailBoxes(task->getTID()); }

bool MailBoxRegistry::taskHasMailBoxes(int64_t tid) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_byTask.find(tid);
    return it != m_byTask.end() && !it->second.empty();
}

void MailBoxRegistry::deleteTaskMailBoxes(JSTask* task) {
    // The task's kill request stops the closing bridges from handing over what is still queued.
    if (task) deleteTaskMailBoxes(task->getTID(), [task] { return task->killRequested(); });
}

void MailBoxRegistry::deleteMailBox(JSTask* task, MailBox* box) {
    if (task) deleteMailBox(task->getTID(), box);
}

void MailBoxRegistry::deleteMailBox(int64_t tid, MailBox* box) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_byTask.find(tid);
        if (it == m_byTask.end()) return;
        std::vector<MailBox*>& boxes = it->second;
        auto at = std::find(boxes.begin(), boxes.end(), box);
        // A box that is not filed under this tid leaves both maps and the box untouched.
        if (at == boxes.end()) return;
        boxes.erase(at);
        // Empty lists are dropped, so that taskHasMailBoxes reports none and a later delete for
        // this tid returns at once.
        if (boxes.empty()) m_byTask.erase(it);
        m_boxes.erase(box->getName());
    }
    // As at the task's end: deleted once no other task reaches it.
    delete box;
}

void MailBoxRegistry::deleteTaskMailBoxes(int64_t tid, const StopPredicate& stop) {
    std::vector<MailBox*> boxes;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_byTask.find(tid);
        if (it == m_byTask.end()) return;
        // Swapping takes the list out whole, so that a second call for the same tid finds no entry
        // and deletes nothing twice.
        boxes.swap(it->second);
        m_byTask.erase(it);
        for (MailBox* box : boxes) m_boxes.erase(box->getName());
    }
    // Once out of the maps no other task reaches them; deleting a bridged
    // mailbox waits for its network thread, which must not hold up the others.
    // The task's mailboxes close together: their bridges share one bound.
    MailBox::closeAll(boxes, stop);
    for (MailBox* box : boxes) delete box;
}
