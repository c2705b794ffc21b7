// A named bounded queue of messages, optionally bridged to an MQTT broker.
#pragma once
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/repeatlimiter.h"
#include "base/stoppredicate.h"
#include "js/mailboxbridge.h"
#include "js/mailboxmessage.h"

class MailBox final : public IncomingMail {
public:
    static constexpr size_t kCapacity = 20;
    // How long a connection waits for the broker's answer.
    static constexpr int64_t kConnectTimeoutMs = 5000;

    explicit MailBox(const char* name);
    // Closes the mailbox (when close was not called) and frees the messages.
    ~MailBox();
    MailBox(const MailBox&) = delete;
    MailBox& operator=(const MailBox&) = delete;

    const char* getName() const { return m_name.c_str(); }
    // Tells this mailbox from an earlier or later one of the same name.
    uint64_t getSerial() const { return m_serial; }
    bool hasMessages();
    // The oldest message (the caller owns it), or null. A message whose
    // payload is longer than `fits` bytes can never be handed over: it is
    // dropped and the next one is taken. The first of a run of such drops,
    // and at the run's end (the next message taken) how many more there
    // were, leave a line in `report` (when given), for the caller to print
    // once it holds no lock.
    MailMessage* pop(size_t fits = SIZE_MAX, std::string* report = nullptr);
    // Takes back a message popped from the mailbox of that serial that could
    // not be handed over: first in line again, even when posts filled the
    // mailbox meanwhile. False (the caller keeps the message) when this is
    // another mailbox.
    bool putBack(MailMessage* msg, uint64_t serial);
    // Takes the message: queued (local, waking the waiters), published
    // (bridged) or freed. False when a full local mailbox cannot keep it
    // (told as the bridged mailbox's drops are told) or when a bridge could
    // neither send nor queue it; a line about that goes to `report`, to be
    // printed once no lock is held. A bridge whose broker takes data slower
    // than the posts come makes the post wait for room: it lets go of `owner`
    // (the lock that keeps the mailbox from deletion, the registry's) first,
    // and `stop` ends the wait.
    bool post(MailMessage* msg, std::string* report = nullptr, std::unique_lock<std::mutex>* owner = nullptr,
              const StopPredicate& stop = nullptr);
    // At the end of its owner: wakes the waiters and refuses the posts that
    // wait for room, and waits for them to leave; then the bridge hands what
    // is queued to a broker that takes data (until `stop` answers true) and
    // ends with its network thread.
    void close(const StopPredicate& stop);
    // The same for the mailboxes of one ending task, together: none of them
    // takes the broker's messages any more from the start, and their bridges
    // hand over side by side (MqttBridge::finishAll).
    static void closeAll(const std::vector<MailBox*>& boxes, const StopPredicate& stop);
    // Waits at most ms until a message is queued or the mailbox is being
    // deleted. `owner` holds the lock that keeps the mailbox from deletion
    // (the registry's); it is released once this wait is registered, so the
    // deletion waits for this waiter to leave.
    void waitPosted(std::unique_lock<std::mutex>& owner, int64_t ms);
    // Bridges the mailbox to a broker. The network connect runs without the
    // mailbox's lock, so posts and pops go on meanwhile (locally); the bridge
    // is attached once the broker accepted the connection. `cancelled` is
    // polled while waiting. False when already bridged or the connection failed.
    bool connectMqtt(const MqttOptions& options, bool (*cancelled)(void*) = nullptr, void* cancelArg = nullptr);
    // A message from the broker (network thread): queued unless the mailbox
    // is full. The first message dropped of such an episode is told, and at
    // its end (a message queued with at most half the capacity taken, or the
    // close) how many more were.
    void queueIncoming(int64_t from, const char* payload, int64_t length) override;
    bool isBridged();
    size_t size();
    // How many threads wait in waitPosted now.
    int waiting();

private:
    // Under the lock: a message dropped at the full mailbox begins an episode
    // (its line is added to `report`) or is counted in it; one kept with at
    // most half the capacity taken ends it (the count is added).
    void noteDropEpisode(bool kept, std::string* report);
    // The first step of a close: from now on nothing is queued, posts are
    // refused; once the waiters left, the bridge (or null) is the caller's to end and delete.
    MqttBridge* beginClose();

    std::mutex m_lock;
    // Notified on every queued message and when the deletion begins; the
    // deletion waits on it for m_waiters to fall to 0.
    std::condition_variable m_changed;
    int m_waiters = 0;
    int m_senders = 0;  // posts waiting for room in the bridge
    bool m_closing = false;
    RepeatLimiter m_drops;  // the episode of messages dropped at the full mailbox
    std::string m_name;
    const uint64_t m_serial;
    std::deque<MailMessage*> m_queue;
    // A run of messages dropped by pop.
    RepeatLimiter m_largeDrops;
    MqttBridge* m_bridge = nullptr;
    bool m_connecting = false;
};
