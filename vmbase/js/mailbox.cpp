#include "js/mailbox.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "base/diag.h"

namespace {
std::atomic<uint64_t> s_lastSerial{0};

// What a full mailbox drops: posts (local) or messages from the broker (bridged).
const char* dropped_what(const MqttBridge* bridge) {
    return bridge ? "a message from the broker" : "a posted message";
}
}  // namespace

MailBox::MailBox(const char* name) : m_name(name ? name : ""), m_serial(++s_lastSerial) {}

MailBox::~MailBox() {
    close(nullptr);
    std::string report;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (MailMessage* m : m_queue) delete m;
        m_queue.clear();
        m_largeDrops.end(&report);
    }
    if (!report.empty()) diag_err("%s", report.c_str());
}

void MailBox::close(const StopPredicate& stop) { closeAll({this}, stop); }

void MailBox::closeAll(const std::vector<MailBox*>& boxes, const StopPredicate& stop) {
    std::vector<MqttBridge*> bridges;
    for (MailBox* box : boxes)
        if (MqttBridge* bridge = box->beginClose()) bridges.push_back(bridge);
    // Not under a mailbox's lock: the network threads' message callbacks take it.
    MqttBridge::finishAll(bridges, stop);
    for (MqttBridge* bridge : bridges) delete bridge;
}

MqttBridge* MailBox::beginClose() {
    MqttBridge* bridge;
    std::string report;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_closing = true;
        m_changed.notify_all();
        if (m_bridge) m_bridge->refusePosts();
        // The waiters wake at once and leave without another wait.
        m_changed.wait(lock, [this] { return m_waiters == 0 && m_senders == 0; });
        bridge = m_bridge;
        m_bridge = nullptr;
        m_drops.end(&report);
    }
    if (!report.empty()) diag_err("%s", report.c_str());
    return bridge;
}

bool MailBox::hasMessages() {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_queue.empty();
}

MailMessage* MailBox::pop(size_t fits, std::string* report) {
    // Without a report the lines are not wanted; the episode is kept all the same.
    std::string unwanted;
    std::string* out = report ? report : &unwanted;
    std::lock_guard<std::mutex> lock(m_lock);
    while (!m_queue.empty()) {
        MailMessage* m = m_queue.front();
        m_queue.pop_front();
        if (m->getPayloadSize() <= fits) {
            m_largeDrops.end(out);
            return m;
        }
        if (!m_largeDrops.again()) {
            char line[96];
            snprintf(line, sizeof(line), "A message of %zu bytes, too large for a task's heap, dropped from mailbox ",
                     m->getPayloadSize());
            m_largeDrops.tell(line + m_name + ".\n", out, std::string(),
                              "A message too large for a task's heap was dropped from mailbox " + m_name);
        }
        delete m;
    }
    return nullptr;
}

bool MailBox::putBack(MailMessage* msg, uint64_t serial) {
    if (!msg) return true;
    std::lock_guard<std::mutex> lock(m_lock);
    if (serial != m_serial) return false;
    m_queue.push_front(msg);
    m_changed.notify_all();
    return true;
}

bool MailBox::post(MailMessage* msg, std::string* report, std::unique_lock<std::mutex>* owner,
                   const StopPredicate& stop) {
    if (!msg) return true;
    std::unique_ptr<MailMessage> owned(msg);
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_bridge) {
        const bool kept = m_queue.size() < kCapacity;
        if (kept) {
            m_queue.push_back(owned.release());
            m_changed.notify_all();
        }
        noteDropEpisode(kept, report);
        return kept;
    }
    if (!m_bridge->hasTopic()) return true;
    // The payload buffer holds the text; a script's post counts its
    // terminating zero, which is sent as the last payload byte.
    int64_t len = msg->getPayload() ? msg->getLength() : 0;
    const MqttBridge::Publish done = m_bridge->publish(msg->getPayload(), len, report);
    if (done != MqttBridge::Publish::Full) return done == MqttBridge::Publish::Sent;
    // The broker takes data, slower than the posts come: the post waits for
    // room without the locks that others need. The close waits for it to leave.
    MqttBridge* bridge = m_bridge;
    m_senders++;
    lock.unlock();
    if (owner && owner->owns_lock()) owner->unlock();
    const bool sent = bridge->publishWhenRoom(msg->getPayload(), len, report, stop);
    lock.lock();
    if (--m_senders == 0 && m_closing) m_changed.notify_all();
    return sent;
}

bool MailBox::connectMqtt(const MqttOptions& options, bool (*cancelled)(void*), void* cancelArg) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bridge || m_connecting) return false;
        m_connecting = true;
    }
    auto bridge = std::make_unique<MqttBridge>(this, options);
    bool ok = bridge->connect(kConnectTimeoutMs, cancelled, cancelArg);
    std::lock_guard<std::mutex> lock(m_lock);
    m_connecting = false;
    if (!ok) return false;
    m_bridge = bridge.release();
    return true;
}

void MailBox::noteDropEpisode(bool kept, std::string* report) {
    if (!kept) {
        if (m_drops.again()) return;
        m_drops.tell("Mailbox [" + m_name + "] full, " + dropped_what(m_bridge) + " was dropped.\n", report);
        return;
    }
    // An episode ends once the mailbox has room again: not while it hovers
    // at its capacity, taking a message now and then.
    if (m_drops.open() && m_queue.size() <= kCapacity / 2) m_drops.end(report);
}

void MailBox::queueIncoming(int64_t from, const char* payload, int64_t length) {
    std::string report;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Nobody pops from a mailbox being closed.
        if (m_closing) return;
        const bool kept = m_queue.size() < kCapacity;
        if (kept) {
            m_queue.push_back(new MailMessage(from, payload, length));
            m_changed.notify_all();
        }
        noteDropEpisode(kept, &report);
    }
    // Printed without the lock: a write to a full pipe waits.
    if (!report.empty()) diag_err("%s", report.c_str());
}

void MailBox::waitPosted(std::unique_lock<std::mutex>& owner, int64_t ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (owner.owns_lock()) owner.unlock();
    if (m_closing) return;
    m_waiters++;
    m_changed.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0),
                       [this] { return m_closing || !m_queue.empty(); });
    m_waiters--;
    // The deletion waits for the last waiter.
    if (m_closing && m_waiters == 0) m_changed.notify_all();
}

bool MailBox::isBridged() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bridge != nullptr;
}

size_t MailBox::size() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.size();
}

int MailBox::waiting() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waiters;
}
