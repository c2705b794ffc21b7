#include "js/mailbox.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "base/diag.h"

namespace {
std::atomic<uint64_t> s_lastSerial{0};

void tell_dropped_more(std::string* report, const std::string& name, uint64_t more) {
    if (!report || more == 0) return;
    char line[96];
    snprintf(line, sizeof(line), "%llu more messages too large for a task's heap dropped from mailbox ",
             static_cast<unsigned long long>(more));
    *report += line;
    *report += name;
    *report += ".\n";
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
        if (m_droppingLarge) tell_dropped_more(&report, m_name, m_droppedLargeMore);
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
    uint64_t droppedMore;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_closing = true;
        m_changed.notify_all();
        if (m_bridge) m_bridge->refusePosts();
        // The waiters wake at once and leave without another wait.
        m_changed.wait(lock, [this] { return m_waiters == 0 && m_senders == 0; });
        bridge = m_bridge;
        m_bridge = nullptr;
        droppedMore = m_dropping ? m_droppedMore : 0;
        m_dropping = false;
        m_droppedMore = 0;
    }
    if (droppedMore > 0)
        diag_err("Mailbox [%s] full, a message from the broker was dropped %llu more times\n", m_name.c_str(),
                 static_cast<unsigned long long>(droppedMore));
    return bridge;
}

bool MailBox::hasMessages() {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_queue.empty();
}

MailMessage* MailBox::pop(size_t fits, std::string* report) {
    std::lock_guard<std::mutex> lock(m_lock);
    while (!m_queue.empty()) {
        MailMessage* m = m_queue.front();
        m_queue.pop_front();
        if (m->getPayloadSize() <= fits) {
            if (m_droppingLarge) {
                m_droppingLarge = false;
                tell_dropped_more(report, m_name, m_droppedLargeMore);
                m_droppedLargeMore = 0;
            }
            return m;
        }
        if (m_droppingLarge) {
            m_droppedLargeMore++;
        } else {
            m_droppingLarge = true;
            if (report) {
                char line[96];
                snprintf(line, sizeof(line), "A message of %zu bytes, too large for a task's heap, dropped from mailbox ",
                         m->getPayloadSize());
                *report += line;
                *report += m_name;
                *report += ".\n";
            }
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
        if (m_queue.size() < kCapacity) {
            m_queue.push_back(owned.release());
            m_changed.notify_all();
        }
        return true;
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

void MailBox::queueIncoming(int64_t from, const char* payload, int64_t length) {
    bool firstDrop = false;
    uint64_t droppedMore = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Nobody pops from a mailbox being closed.
        if (m_closing) return;
        if (m_queue.size() >= kCapacity) {
            if (m_dropping) {
                m_droppedMore++;
                return;
            }
            m_dropping = true;
            firstDrop = true;
        } else {
            m_queue.push_back(new MailMessage(from, payload, length));
            m_changed.notify_all();
            // An episode ends once the mailbox has room again: not while it
            // hovers at its capacity, taking a message now and then.
            if (!m_dropping || m_queue.size() > kCapacity / 2) return;
            m_dropping = false;
            droppedMore = m_droppedMore;
            m_droppedMore = 0;
        }
    }
    // Printed without the lock: a write to a full pipe waits.
    if (firstDrop)
        diag_err("Mailbox [%s] full, a message from the broker was dropped.\n", m_name.c_str());
    else if (droppedMore > 0)
        diag_err("Mailbox [%s] full, a message from the broker was dropped %llu more times\n", m_name.c_str(),
                 static_cast<unsigned long long>(droppedMore));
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
