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
#include <vector>
#include <deque>

#include "base/repeatlimiter.h"
#include "base/stoppredicate.h"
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
// reading. What waits to be sent is bounded too: a post beyond it waits for
// room while the broker takes data, and is refused once it stopped.
class MqttBridge {
public:
    // What may wait to be sent to the broker, per bridge: whichever is reached first.
    static constexpr size_t kMaxPendingMessages = 1000;
    static constexpr int64_t kMaxPendingBytes = 16 * 1024 * 1024;
    // A broker takes data while what waits for it goes out. A slow link
    // takes it in steps, as its window opens (pauses of about half a second
    // at 10 KB/s): a broker that took nothing for this long while messages
    // or bytes of them wait has stopped.
    static constexpr int64_t kStallMs = 1000;
    // Once everything went out of the connection and only the broker's
    // answer to the end is awaited, the end waits this long without an answer
    // or a byte from the broker.
    static constexpr int64_t kAnswerMs = 200;
    // The longest a post waits for room, and the end for what is queued,
    // however steadily the broker takes data.
    static constexpr int64_t kPostWaitMs = 10000;
    static constexpr int64_t kEndDrainMaxMs = 10000;
    // How often those waits look at a stop, and the network thread at the
    // socket while the end hands over what is queued.
    static constexpr int kWaitSliceMs = 20;
    // The longest wait of the network thread for the connection (the end
    // wakes it; pings are sent in time whatever the wait).
    static constexpr int kLoopWaitMs = 1000;
    // The wait after a lost connection before it is made again.
    static constexpr int64_t kReconnectDelayMs = 1000;

    enum class Publish { Sent, Refused, Full };

    MqttBridge(IncomingMail* mailbox, const MqttOptions& options);
    // Ends the bridge as finish() does when it was not called, and destroys the client.
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Creates the client, connects and waits (at most timeoutMs) for the
    // broker's answer; `cancelled` is polled meanwhile. True once the broker
    // accepted the connection and the network thread runs.
    bool connect(int64_t timeoutMs, bool (*cancelled)(void*), void* cancelArg);
    // Publishes at QoS 0 without retain, without waiting: Sent once the
    // message is queued for the connection; Full when what waits is at the
    // bound while the broker takes data (publishWhenRoom then waits for
    // room); Refused when it cannot be sent: no connection, or a broker that
    // stopped taking data. The first refusal of a run of them, and its end
    // (the first message taken with at most half the bound waiting), leave a
    // line in `report` (when given), for the caller to print once it holds no lock.
    Publish publish(const void* payload, int64_t length, std::string* report = nullptr);
    // Waits for room while the broker takes data, at most kPostWaitMs, and
    // publishes: true when sent. Refused (false) when the broker stops taking
    // data, the connection goes, the bridge ends or `stop` answers true.
    // The caller holds no lock that the bridge's end or its network thread takes.
    bool publishWhenRoom(const void* payload, int64_t length, std::string* report, const StopPredicate& stop);
    // From now on every post is refused, also those waiting for room.
    void refusePosts();
    // Hands what is queued to the broker for as long as it takes data (at
    // most kEndDrainMaxMs; kStallMs once it takes nothing while bytes of ours
    // wait, kAnswerMs once only its answer is awaited; not at all once `stop`
    // answers true), then disconnects and ends the network thread. What the
    // broker did not take (the bytes left in the socket included) is counted,
    // told when the bridge is destroyed, and such a connection is reset.
    void finish(const StopPredicate& stop);
    // The same for bridges that end together (those of one task): they hand
    // over at the same time, within one bound, and close at once.
    static void finishAll(const std::vector<MqttBridge*>& bridges, const StopPredicate& stop);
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
    static void onUnsubscribe(struct mosquitto* client, void* obj, int mid);
    static void onMessage(struct mosquitto* client, void* obj, const struct mosquitto_message* msg);
    static void onLog(struct mosquitto* client, void* obj, int level, const char* text);

    // The steps of finishAll: the end's unsubscription; while the hand-over
    // goes on (under m_sendLock); the disconnection; and once the network
    // thread is gone, the count of what the broker did not take.
    void beginHandOver(const StopPredicate& stop, int64_t start);
    bool handingOver(int64_t now, int64_t deadline, const StopPredicate& stop);
    void waitMoved(int ms);
    void endConnection(const StopPredicate& stop);
    void closeConnection();

    void networkLoop();
    // While the end hands over what is queued: bytes the kernel sent on from
    // the socket count as the broker taking data.
    void noteSocketProgress(int* lastQueued);
    // Bytes written to the socket that the broker has not taken yet, or -1.
    int socketQueued();
    // Bytes the broker sent that the network thread has not read yet, or -1.
    int socketUnread();
    // The position of the connection's stream up to which the broker took
    // the bytes, and up to which they were written (both -1 when unknown).
    void socketPositions(int64_t* taken, int64_t* written);
    // Forgets the messages written to the connection whose bytes the broker
    // took up to the position `taken` (under m_sendLock; nothing when -1).
    void pruneTaken(int64_t taken);
    // Messages written to the connection and not known to be taken (under m_sendLock).
    size_t countWritten() const;
    bool hasRoom(int64_t length) const;
    // What waits has not moved for kStallMs: no message written, and the
    // socket did not hand on any of what was written since the last look
    // (under m_sendLock).
    bool stalled(int64_t now);
    // mosquitto_publish and the count of what waits (under m_sendLock).
    bool send(const void* payload, int64_t length, std::string* report);
    void refusedFull(std::string* report);
    // The connection went: what was queued and never written is dropped by
    // the library; forgotten, with a line when there was any.
    void forgetPending();
    // Counts a failed post; a line in `report` for the first of a run.
    void failed(std::string* report, const char* line);
    // Tells why connect() could not reach the broker (a limit of the process).
    void noConnection(const char* why);

    IncomingMail* m_mailbox;
    struct mosquitto* m_client = nullptr;
    std::atomic<int> m_connack{-1};  // -1 until the broker answered the connect

    std::thread m_thread;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;  // the end, for the wait before a reconnection
    std::atomic<bool> m_ending{false};
    std::atomic<bool> m_draining{false};  // the end hands over what is queued
    std::atomic<int64_t> m_endBy{0};      // when the network thread stops at the end
    bool m_finished = false;

    // Guards what waits to be sent, the run of failures and the end's hand-over.
    std::mutex m_sendLock;
    // Notified when what waits goes out (while posts wait for room or the end waits).
    std::condition_variable m_moved;
    int m_roomWaiters = 0;
    int64_t m_progressAt = 0;  // the last message written, or when messages began to wait
    int m_lastQueued = -1;     // socketQueued() at the last look, -1 before one
    // What the end looked at last: the socket's unsent and unread bytes.
    int m_endSent = -1;
    int m_endUnread = -1;
    bool m_handedOver = false;  // the broker answered the end's unsubscription in time
    size_t m_notSent = 0;       // told when the bridge is destroyed
    bool m_closed = false;      // closeConnection ended the client
    bool m_refusing = false;   // refusePosts
    int m_unsubscribeMid = -1;
    bool m_unsubscribed = false;  // the broker answered the end's unsubscription
    std::unordered_map<int, int64_t> m_pending;  // message id -> payload bytes
    // Messages written to the connection that the broker may not have taken
    // yet, as runs of messages of one size: the stream position at the end of
    // the run's last message, the distance between their ends, how many.
    struct WrittenRun {
        int64_t end;
        int64_t step;
        int64_t count;
    };
    std::deque<WrittenRun> m_written;
    int64_t m_takenAt = -1;  // the broker had taken the stream up to here at the last look
    int64_t m_pendingBytes = 0;
    bool m_connected = false;   // the broker accepted the connection, and it was not lost since
    RepeatLimiter m_failures;  // a run of failures (see publish)
};
