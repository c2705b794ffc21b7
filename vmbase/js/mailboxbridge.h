// The broker side of a mailbox bridged to MQTT.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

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
//
// The network thread is the bridge's own (not the library's): its waits are
// bounded, so that the bridge's end does not wait on a broker that stopped
// reading. What waits to be sent is bounded too; a post beyond it is refused.
class MqttBridge {
public:
    // What may wait to be sent to the broker, per bridge: whichever is reached first.
    static constexpr size_t kMaxPendingMessages = 1000;
    static constexpr int64_t kMaxPendingBytes = 16 * 1024 * 1024;
    // How long the end waits for what is queued, and the disconnection, to go out.
    static constexpr int64_t kEndDrainMs = 200;
    // The longest wait of the network thread for the connection (the end
    // wakes it; pings are sent in time whatever the wait).
    static constexpr int kLoopWaitMs = 1000;
    // The wait after a lost connection before it is made again.
    static constexpr int64_t kReconnectDelayMs = 1000;

    MqttBridge(IncomingMail* mailbox, const MqttOptions& options);
    // Disconnects, ends the network thread (within kEndDrainMs) and destroys
    // the client.
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Creates the client, connects and waits (at most timeoutMs) for the
    // broker's answer; `cancelled` is polled meanwhile. True once the broker
    // accepted the connection and the network thread runs.
    bool connect(int64_t timeoutMs, bool (*cancelled)(void*), void* cancelArg);
    // Publishes at QoS 0 without retain: true once the message is sent or
    // queued. False when it could not be, or when what waits already is at
    // the bound. The first failure of a run of them, and its end (the first
    // message taken with at most half the bound waiting), leave a line in
    // `report` (when given), for the caller to print once it holds no lock.
    bool publish(const void* payload, int64_t length, std::string* report = nullptr);
    bool hasTopic() const { return topic && !topic->empty(); }
    // Messages accepted and not yet written to the connection.
    size_t pending();

    // Copies of the settings (the script's options are not referenced later).
    const std::optional<std::string> login;
    const std::optional<std::string> pass;
    const std::optional<std::string> host;
    const int32_t port;
    const std::optional<std::string> topic;

private:
    static void onConnect(struct mosquitto* client, void* obj, int rc);
    static void onDisconnect(struct mosquitto* client, void* obj, int rc);
    static void onPublish(struct mosquitto* client, void* obj, int mid);
    static void onMessage(struct mosquitto* client, void* obj, const struct mosquitto_message* msg);
    static void onLog(struct mosquitto* client, void* obj, int level, const char* text);

    void networkLoop();
    // The connection went: what was queued and never written is dropped by
    // the library; forgotten, with a line when there was any.
    void forgetPending();
    // Counts a failed post; a line in `report` for the first of a run.
    void failed(std::string* report, const char* line);

    IncomingMail* m_mailbox;
    struct mosquitto* m_client = nullptr;
    std::atomic<int> m_connack{-1};  // -1 until the broker answered the connect

    std::thread m_thread;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;  // the end, for the wait before a reconnection
    std::atomic<bool> m_ending{false};

    // Guards what waits to be sent and the run of failures.
    std::mutex m_sendLock;
    std::unordered_map<int, int64_t> m_pending;  // message id -> payload bytes
    int64_t m_pendingBytes = 0;
    bool m_connected = false;   // the broker accepted the connection, and it was not lost since
    bool m_failing = false;     // in a run of failures (see publish)
    uint64_t m_failedMore = 0;  // failures of this run after its first
};
