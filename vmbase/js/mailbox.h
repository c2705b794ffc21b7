// A named bounded queue of messages, optionally bridged to an MQTT broker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "js/mailboxbridge.h"
#include "js/mailboxmessage.h"

class MailBox final : public IncomingMail {
public:
    static constexpr size_t kCapacity = 20;
    // How long a connection waits for the broker's answer.
    static constexpr int64_t kConnectTimeoutMs = 5000;

    explicit MailBox(const char* name);
    // Ends the bridge (and its network thread) first, then frees the messages.
    ~MailBox();
    MailBox(const MailBox&) = delete;
    MailBox& operator=(const MailBox&) = delete;

    const char* getName() const { return m_name.c_str(); }
    bool hasMessages();
    // The oldest message (the caller owns it), or null.
    MailMessage* pop();
    // Takes the message: queued (local), published (bridged) or freed.
    void post(MailMessage* msg);
    // Bridges the mailbox to a broker. The network connect runs without the
    // mailbox's lock, so posts and pops go on meanwhile (locally); the bridge
    // is attached once the broker accepted the connection. `cancelled` is
    // polled while waiting. False when already bridged or the connection failed.
    bool connectMqtt(const MqttOptions& options, bool (*cancelled)(void*) = nullptr, void* cancelArg = nullptr);
    // A message from the broker (network thread): queued unless the mailbox is full.
    void queueIncoming(int64_t from, const char* payload, int64_t length) override;
    bool isBridged();
    size_t size();

private:
    std::mutex m_lock;
    std::string m_name;
    std::deque<MailMessage*> m_queue;
    MqttBridge* m_bridge = nullptr;
    bool m_connecting = false;
};
