// The broker side of a mailbox bridged to MQTT.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "js/incomingmail.h"

struct mosquitto;

// Broker settings read from a script's options object.
struct MqttOptions {
    std::optional<std::string> host;
    std::optional<std::string> login;
    std::optional<std::string> pass;
    std::optional<std::string> topic;
    int32_t port = 1883;
};

// Names of the environment settings behind the defaults of MBoxCreate's options.
constexpr const char* kMqttCredentialEnv = "ORVANTIS_MQTT_CREDENTIAL";
constexpr const char* kMqttHostEnv = "ORVANTIS_MQTT_HOST";

// The default credential (user name and password at once) and the default
// broker host; none when the setting is absent or empty.
std::optional<std::string> mqtt_default_credential();
std::optional<std::string> mqtt_default_host();

// Owned by its mailbox once connected. The bridge is the client's user data:
// the callbacks of the client's network thread reach the mailbox through it,
// as the IncomingMail it was made for.
class MqttBridge {
public:
    MqttBridge(IncomingMail* mailbox, const MqttOptions& options);
    // Disconnects, ends the network thread and destroys the client.
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Creates the client, connects and waits (at most timeoutMs) for the
    // broker's answer; `cancelled` is polled meanwhile. True once the broker
    // accepted the connection and the network thread runs.
    bool connect(int64_t timeoutMs, bool (*cancelled)(void*), void* cancelArg);
    // Publishes at QoS 0 without retain; true on success.
    bool publish(const void* payload, int64_t length);
    bool hasTopic() const { return topic && !topic->empty(); }

    // Copies of the settings (the script's options are not referenced later).
    const std::optional<std::string> login;
    const std::optional<std::string> pass;
    const std::optional<std::string> host;
    const int32_t port;
    const std::optional<std::string> topic;

private:
    static void onConnect(struct mosquitto* client, void* obj, int rc);
    static void onMessage(struct mosquitto* client, void* obj, const struct mosquitto_message* msg);
    static void onLog(struct mosquitto* client, void* obj, int level, const char* text);

    IncomingMail* m_mailbox;
    struct mosquitto* m_client = nullptr;
    bool m_threadStarted = false;
    std::atomic<int> m_connack{-1};  // -1 until the broker answered the connect
};
