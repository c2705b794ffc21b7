#include "js/mailboxbridge.h"

#include <linux/sockios.h>
#include <mosquitto.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/clock.h"
#include "base/diag.h"

namespace {

std::optional<std::string> env_setting(const char* name) {
    const char* v = getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

void library_init() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

const char* opt_cstr(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

}  // namespace

std::optional<std::string> mqtt_default_credential() { return env_setting(kMqttCredentialEnv); }
std::optional<std::string> mqtt_default_host() { return env_setting(kMqttHostEnv); }

MqttBridge::MqttBridge(IncomingMail* mailbox, const MqttOptions& options)
    : login(options.login),
      pass(options.pass),
      host(options.host),
      port(options.port),
      topic(options.topic),
      m_mailbox(mailbox) {}

MqttBridge::~MqttBridge() {
    if (!m_client) return;
    finish(nullptr);
    mosquitto_destroy(m_client);
    m_client = nullptr;
    size_t lost = m_pending.size();
    if (m_failedMore > 0)
        diag_err("Error sending Mqtt message %llu more times\n", static_cast<unsigned long long>(m_failedMore));
    if (lost > 0) diag_err("Mqtt connection ended with %zu messages not sent.\n", lost);
}

void MqttBridge::refusePosts() {
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_refusing = true;
    m_moved.notify_all();
}

void MqttBridge::finish(const StopPredicate& stop) {
    if (m_finished) return;
    m_finished = true;
    if (!m_client || !m_thread.joinable()) return;
    int64_t endBy;
    {
        std::unique_lock<std::mutex> lock(m_sendLock);
        m_refusing = true;
        m_moved.notify_all();
        // The broker answers an unsubscription once it has taken every packet
        // sent before it: its answer tells that what was posted reached the
        // broker, and that no more of the topic's messages follow it. The
        // connection is closed only then (while unread messages come in, a
        // close resets the connection and what the broker had not read yet is lost).
        int64_t start = nowMs();
        m_progressAt = start;
        const int64_t deadline = start + kEndDrainMaxMs;
        if (m_connected && hasTopic() && !(stop && stop())) {
            m_draining = true;
            if (mosquitto_unsubscribe(m_client, &m_unsubscribeMid, topic->c_str()) == MOSQ_ERR_SUCCESS) {
                // The socket itself shows the broker taking data and sending
                // back also while the network thread is late (a loaded machine).
                int sent = socketQueued(), unread = socketUnread();
                for (;;) {
                    if (m_unsubscribed || !m_connected || (stop && stop())) break;
                    const int64_t now = nowMs();
                    if (now >= deadline) break;
                    if (now - m_progressAt >= kStallMs) {
                        const int nowSent = socketQueued(), nowUnread = socketUnread();
                        const bool moved = (nowSent >= 0 && sent >= 0 && nowSent < sent) ||
                                           (nowUnread >= 0 && unread >= 0 && nowUnread > unread);
                        sent = nowSent;
                        unread = nowUnread;
                        if (!moved) break;
                        m_progressAt = now;
                    }
                    m_moved.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
                }
            }
            m_draining = false;
        }
        // The disconnection goes out at once to a broker that takes data; to
        // one that does not, or after a kill, the connection is just closed.
        const bool handedOver = !hasTopic() || m_unsubscribed;
        endBy = handedOver && m_connected && !(stop && stop()) ? nowMs() + kStallMs : nowMs();
    }
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_endBy = endBy;
        m_ending = true;
    }
    m_wake.notify_all();
    // Queued behind what waits; it wakes the network thread.
    mosquitto_disconnect(m_client);
    m_thread.join();
}

bool MqttBridge::connect(int64_t timeoutMs, bool (*cancelled)(void*), void* cancelArg) {
    if (!host || host->empty() || m_client) return false;
    library_init();
    m_client = mosquitto_new(nullptr, true, this);
    if (!m_client) return false;
    // Other threads publish while this bridge's own thread runs the loop.
    mosquitto_threaded_set(m_client, true);
    mosquitto_log_callback_set(m_client, onLog);
    mosquitto_username_pw_set(m_client, opt_cstr(login), opt_cstr(pass));
    mosquitto_connect_callback_set(m_client, onConnect);
    mosquitto_disconnect_callback_set(m_client, onDisconnect);
    mosquitto_publish_callback_set(m_client, onPublish);
    mosquitto_unsubscribe_callback_set(m_client, onUnsubscribe);
    mosquitto_message_callback_set(m_client, onMessage);
    // The socket connect does not block; the broker's answer is awaited below
    // for a bounded time, so a refused login fails the connection.
    if (mosquitto_connect_async(m_client, host->c_str(), port, 60) != MOSQ_ERR_SUCCESS) return false;
    int64_t deadline = nowMs() + timeoutMs;
    while (m_connack.load() < 0) {
        if (nowMs() > deadline || (cancelled && cancelled(cancelArg))) return false;
        int rc = mosquitto_loop(m_client, 20, 1);
        if (rc != MOSQ_ERR_SUCCESS && m_connack.load() < 0) return false;
    }
    if (m_connack.load() != 0) return false;
    try {
        m_thread = std::thread([this] { networkLoop(); });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The library's own loop, with bounded waits: a lost connection is made
// again after kReconnectDelayMs, as often as needed; at the end the
// disconnection goes out until the time finish() set.
void MqttBridge::networkLoop() {
    int lastQueued = -1;
    for (;;) {
        // The end's disconnection wakes the loop's wait, which is then bounded.
        int waitMs = m_draining ? kWaitSliceMs : kLoopWaitMs;
        if (m_ending) {
            const int64_t left = m_endBy - nowMs();
            if (left <= 0) return;
            if (left < waitMs) waitMs = static_cast<int>(left);
        }
        const int rc = mosquitto_loop(m_client, waitMs, 1);
        if (m_draining) noteSocketProgress(&lastQueued);
        if (rc == MOSQ_ERR_SUCCESS) continue;
        // Disconnected (at the end, once the disconnection went out) or lost.
        if (m_ending) return;
        {
            std::unique_lock<std::mutex> lock(m_wakeLock);
            if (m_wake.wait_for(lock, std::chrono::milliseconds(kReconnectDelayMs), [this] { return m_ending.load(); }))
                return;
        }
        forgetPending();
        // A failure shows in the next loop, which waits again before the next try.
        mosquitto_reconnect_async(m_client);
    }
}

int MqttBridge::socketQueued() {
    const int fd = mosquitto_socket(m_client);
    int queued = -1;
    if (fd < 0 || ioctl(fd, SIOCOUTQ, &queued) != 0) return -1;
    return queued;
}

int MqttBridge::socketUnread() {
    const int fd = mosquitto_socket(m_client);
    int unread = -1;
    if (fd < 0 || ioctl(fd, SIOCINQ, &unread) != 0) return -1;
    return unread;
}

void MqttBridge::noteSocketProgress(int* lastQueued) {
    const int queued = socketQueued();
    if (queued >= 0 && *lastQueued >= 0 && queued < *lastQueued) {
        std::lock_guard<std::mutex> lock(m_sendLock);
        m_progressAt = nowMs();
    }
    *lastQueued = queued;
}

bool MqttBridge::hasRoom(int64_t length) const {
    return m_pending.size() < kMaxPendingMessages && m_pendingBytes + length <= kMaxPendingBytes;
}

bool MqttBridge::stalled(int64_t now) {
    if (m_pending.empty() || now - m_progressAt < kStallMs) return false;
    // The broker reads the socket in its own steps, and this side's network
    // thread writes once the socket has room enough: bytes the socket handed
    // on since the last look, or a socket that holds nothing written (the
    // network thread is what is late), are the broker taking data too. Without
    // an earlier look the next one decides.
    const int queued = socketQueued();
    if (queued < 0) return true;
    const bool moved = queued == 0 || m_lastQueued < 0 || queued < m_lastQueued;
    m_lastQueued = queued;
    if (!moved) return true;
    m_progressAt = now;
    return false;
}

MqttBridge::Publish MqttBridge::publish(const void* payload, int64_t length, std::string* report) {
    std::lock_guard<std::mutex> lock(m_sendLock);
    // Not before the broker accepted the connection: what the library queues
    // while it connects is dropped when the connection fails.
    if (!m_client || !m_connected || m_refusing || !hasTopic() || length < 0 || length > 268435455) {
        failed(report, "Error sending Mqtt message.\n");
        return Publish::Refused;
    }
    if (!hasRoom(length)) {
        // Room comes only while the broker takes what waits.
        if (length > kMaxPendingBytes || stalled(nowMs())) {
            refusedFull(report);
            return Publish::Refused;
        }
        return Publish::Full;
    }
    return send(payload, length, report) ? Publish::Sent : Publish::Refused;
}

bool MqttBridge::publishWhenRoom(const void* payload, int64_t length, std::string* report,
                                 const StopPredicate& stop) {
    std::unique_lock<std::mutex> lock(m_sendLock);
    const int64_t deadline = nowMs() + kPostWaitMs;
    bool sent = false;
    m_roomWaiters++;
    for (;;) {
        if (!m_connected || m_refusing) {
            failed(report, "Error sending Mqtt message.\n");
            break;
        }
        if (hasRoom(length)) {
            sent = send(payload, length, report);
            break;
        }
        const int64_t now = nowMs();
        if (stalled(now) || now >= deadline) {
            refusedFull(report);
            break;
        }
        // A kill ends the wait; the post is not sent.
        if (stop && stop()) break;
        m_moved.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
    }
    m_roomWaiters--;
    return sent;
}

void MqttBridge::refusedFull(std::string* report) {
    char line[160];
    snprintf(line, sizeof(line), "Error sending Mqtt message: %zu messages (%lld bytes) still wait for the broker.\n",
             m_pending.size(), static_cast<long long>(m_pendingBytes));
    failed(report, line);
}

bool MqttBridge::send(const void* payload, int64_t length, std::string* report) {
    // The network thread's note that the message went out waits for this
    // lock, so the message is counted before it can be uncounted.
    int mid = 0;
    if (mosquitto_publish(m_client, &mid, topic->c_str(), static_cast<int>(length), payload, 0, false) !=
        MOSQ_ERR_SUCCESS) {
        failed(report, "Error sending Mqtt message.\n");
        return false;
    }
    // What waits is measured from when it began to wait.
    if (m_pending.empty()) {
        m_progressAt = nowMs();
        m_lastQueued = -1;
    }
    int64_t& bytes = m_pending[mid];
    m_pendingBytes += length - bytes;
    bytes = length;
    // A run of failures ends once the way to the broker is clear again: not
    // while what waits hovers at the bound, taking a message now and then.
    if (m_failing && m_pending.size() <= kMaxPendingMessages / 2 && m_pendingBytes <= kMaxPendingBytes / 2) {
        m_failing = false;
        if (m_failedMore > 0 && report) {
            char line[96];
            snprintf(line, sizeof(line), "Error sending Mqtt message %llu more times\n",
                     static_cast<unsigned long long>(m_failedMore));
            *report += line;
        }
        m_failedMore = 0;
    }
    return true;
}

void MqttBridge::failed(std::string* report, const char* line) {
    if (m_failing) {
        m_failedMore++;
        return;
    }
    m_failing = true;
    if (report) *report += line;
}

size_t MqttBridge::pending() {
    std::lock_guard<std::mutex> lock(m_sendLock);
    return m_pending.size();
}

void MqttBridge::forgetPending() {
    size_t lost;
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        m_connected = false;
        lost = m_pending.size();
        m_pending.clear();
        m_pendingBytes = 0;
        m_moved.notify_all();
    }
    if (lost > 0) diag_err("Mqtt connection ended with %zu messages not sent.\n", lost);
}

void MqttBridge::onConnect(struct mosquitto* client, void* obj, int rc) {
    MqttBridge* b = static_cast<MqttBridge*>(obj);
    // Also after every reconnection of the network thread: the session is
    // clean, so the subscription is made again.
    if (rc == 0 && b->hasTopic()) mosquitto_subscribe(client, nullptr, b->topic->c_str(), 0);
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(b->m_sendLock);
        b->m_connected = true;
    }
    b->m_connack.store(rc);
}

void MqttBridge::onDisconnect(struct mosquitto*, void* obj, int) {
    MqttBridge* b = static_cast<MqttBridge*>(obj);
    // At the end what is left is told once the client is gone.
    if (!b->m_ending) {
        b->forgetPending();
    } else {
        std::lock_guard<std::mutex> lock(b->m_sendLock);
        b->m_connected = false;
        b->m_moved.notify_all();
    }
}

void MqttBridge::onPublish(struct mosquitto*, void* obj, int mid) {
    MqttBridge* b = static_cast<MqttBridge*>(obj);
    std::lock_guard<std::mutex> lock(b->m_sendLock);
    auto it = b->m_pending.find(mid);
    if (it == b->m_pending.end()) return;
    b->m_pendingBytes -= it->second;
    b->m_pending.erase(it);
    b->m_progressAt = nowMs();
    if (b->m_roomWaiters > 0 || b->m_draining) {
        b->m_lastQueued = b->socketQueued();
        b->m_moved.notify_all();
    }
}

void MqttBridge::onUnsubscribe(struct mosquitto*, void* obj, int mid) {
    MqttBridge* b = static_cast<MqttBridge*>(obj);
    std::lock_guard<std::mutex> lock(b->m_sendLock);
    if (!b->m_draining || mid != b->m_unsubscribeMid) return;
    b->m_unsubscribed = true;
    b->m_moved.notify_all();
}

void MqttBridge::onMessage(struct mosquitto*, void* obj, const struct mosquitto_message* msg) {
    MqttBridge* b = static_cast<MqttBridge*>(obj);
    if (b->m_draining) {
        // The broker sends the posts back as it takes them (the mailbox hears
        // its own topic): once all was written, this is how a broker that
        // takes data shows it.
        std::lock_guard<std::mutex> lock(b->m_sendLock);
        b->m_progressAt = nowMs();
    }
    if (!msg || msg->payloadlen <= 0 || !msg->payload) return;
    b->m_mailbox->queueIncoming(0, static_cast<const char*>(msg->payload), msg->payloadlen);
}

void MqttBridge::onLog(struct mosquitto*, void*, int level, const char* text) {
    if (level != MOSQ_LOG_WARNING && level != MOSQ_LOG_ERR) return;
    diag_out("%i:%s\n", level, text ? text : "");
}
