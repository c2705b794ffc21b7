#include "js/mailboxbridge.h"

#include <mosquitto.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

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
    mosquitto_disconnect(m_client);
    if (m_threadStarted) mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
    m_client = nullptr;
}

bool MqttBridge::connect(int64_t timeoutMs, bool (*cancelled)(void*), void* cancelArg) {
    if (!host || host->empty() || m_client) return false;
    library_init();
    m_client = mosquitto_new(nullptr, true, this);
    if (!m_client) return false;
    mosquitto_log_callback_set(m_client, onLog);
    mosquitto_username_pw_set(m_client, opt_cstr(login), opt_cstr(pass));
    mosquitto_connect_callback_set(m_client, onConnect);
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
    if (mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS) return false;
    m_threadStarted = true;
    return true;
}

bool MqttBridge::publish(const void* payload, int64_t length) {
    if (!m_client || !hasTopic() || length < 0 || length > 268435455) return false;
    return mosquitto_publish(m_client, nullptr, topic->c_str(), static_cast<int>(length), payload, 0, false) ==
           MOSQ_ERR_SUCCESS;
}

void MqttBridge::onConnect(struct mosquitto* client, void* obj, int rc) {
    MqttBridge* b = static_cast<MqttBridge*>(obj);
    // Also after every reconnection of the network thread: the session is
    // clean, so the subscription is made again.
    if (rc == 0 && b->hasTopic()) mosquitto_subscribe(client, nullptr, b->topic->c_str(), 0);
    b->m_connack.store(rc);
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
