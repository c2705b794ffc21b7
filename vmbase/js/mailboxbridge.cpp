#include "js/mailboxbridge.h"

#include <mosquitto.h>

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
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_wakeLock);
            m_ending = true;
        }
        m_wake.notify_all();
        // Queued behind what waits; it wakes the network thread.
        mosquitto_disconnect(m_client);
        m_thread.join();
    }
    mosquitto_destroy(m_client);
    m_client = nullptr;
    size_t lost = m_pending.size();
    if (m_failedMore > 0)
        diag_err("Error sending Mqtt message %llu more times\n", static_cast<unsigned long long>(m_failedMore));
    if (lost > 0) diag_err("Mqtt connection ended with %zu messages not sent.\n", lost);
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
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// The library's own loop, with bounded waits: a lost connection is made
// again after kReconnectDelayMs, as often as needed; the end lets what is
// queued and the disconnection go out for kEndDrainMs at most.
void MqttBridge::networkLoop() {
    int64_t endBy = -1;
    for (;;) {
        // The end's disconnection wakes the loop's wait, and is then bounded by the drain.
        int waitMs = kLoopWaitMs;
        if (m_ending) {
            if (endBy < 0) endBy = nowMs() + kEndDrainMs;
            const int64_t left = endBy - nowMs();
            if (left <= 0) return;
            if (left < waitMs) waitMs = static_cast<int>(left);
        }
        if (mosquitto_loop(m_client, waitMs, 1) == MOSQ_ERR_SUCCESS) continue;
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

bool MqttBridge::publish(const void* payload, int64_t length, std::string* report) {
    std::lock_guard<std::mutex> lock(m_sendLock);
    // Not before the broker accepted the connection: what the library queues
    // while it connects is dropped when the connection fails.
    if (!m_client || !m_connected || !hasTopic() || length < 0 || length > 268435455) {
        failed(report, "Error sending Mqtt message.\n");
        return false;
    }
    if (m_pending.size() >= kMaxPendingMessages || m_pendingBytes + length > kMaxPendingBytes) {
        char line[160];
        snprintf(line, sizeof(line),
                 "Error sending Mqtt message: %zu messages (%lld bytes) still wait for the broker.\n",
                 m_pending.size(), static_cast<long long>(m_pendingBytes));
        failed(report, line);
        return false;
    }
    // The network thread's note that the message went out waits for this
    // lock, so the message is counted before it can be uncounted.
    int mid = 0;
    if (mosquitto_publish(m_client, &mid, topic->c_str(), static_cast<int>(length), payload, 0, false) !=
        MOSQ_ERR_SUCCESS) {
        failed(report, "Error sending Mqtt message.\n");
        return false;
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
    }
}

void MqttBridge::onPublish(struct mosquitto*, void* obj, int mid) {
    MqttBridge* b = static_cast<MqttBridge*>(obj);
    std::lock_guard<std::mutex> lock(b->m_sendLock);
    auto it = b->m_pending.find(mid);
    if (it == b->m_pending.end()) return;
    b->m_pendingBytes -= it->second;
    b->m_pending.erase(it);
}

void MqttBridge::onMessage(struct mosquitto*, void* obj, const struct mosquitto_message* msg) {
    MqttBridge* b = static_cast<MqttBridge*>(obj);
    if (!msg || msg->payloadlen <= 0 || !msg->payload) return;
    b->m_mailbox->queueIncoming(0, static_cast<const char*>(msg->payload), msg->payloadlen);
}

void MqttBridge::onLog(struct mosquitto*, void*, int level, const char* text) {
    if (level != MOSQ_LOG_WARNING && level != MOSQ_LOG_ERR) return;
    diag_out("%i:%s\n", level, text ? text : "");
}
