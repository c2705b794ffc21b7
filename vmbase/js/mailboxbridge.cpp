#include "js/mailboxbridge.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <mosquitto.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>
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
    if (!m_client && !m_closed) return;
    if (m_client) finish(nullptr);
    // closeConnection destroyed the client of a bridge that was connected.
    if (m_client) mosquitto_destroy(m_client);
    m_client = nullptr;
    std::string report;
    m_failures.end(&report);
    if (!report.empty()) diag_err("%s", report.c_str());
    if (m_notSent > 0) diag_err("Mqtt connection ended with %zu messages not sent.\n", m_notSent);
}

void MqttBridge::refusePosts() {
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_refusing = true;
    m_moved.notify_all();
}

void MqttBridge::finish(const StopPredicate& stop) { finishAll({this}, stop); }

void MqttBridge::finishAll(const std::vector<MqttBridge*>& bridges, const StopPredicate& stop) {
    std::vector<MqttBridge*> ending;
    for (MqttBridge* b : bridges) {
        if (!b || b->m_finished) continue;
        b->m_finished = true;
        if (b->m_client && b->m_thread.joinable()) {
            ending.push_back(b);
        } else {
            std::lock_guard<std::mutex> lock(b->m_sendLock);
            b->m_notSent = b->m_pending.size();
        }
    }
    if (ending.empty()) return;
    // One bound for all: they hand over side by side, and a broker that
    // stopped costs the end its stall time once, however many bridges wait on it.
    const int64_t start = nowMs();
    const int64_t deadline = start + kEndDrainMaxMs;
    for (MqttBridge* b : ending) b->beginHandOver(stop, start);
    for (;;) {
        MqttBridge* waiting = nullptr;
        const int64_t now = nowMs();
        for (MqttBridge* b : ending)
            if (b->handingOver(now, deadline, stop) && !waiting) waiting = b;
        if (!waiting) break;
        waiting->waitMoved(kWaitSliceMs);
    }
    for (MqttBridge* b : ending) b->endConnection(stop);
    for (MqttBridge* b : ending) {
        b->m_thread.join();
        b->closeConnection();
    }
}

void MqttBridge::beginHandOver(const StopPredicate& stop, int64_t start) {
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_refusing = true;
    m_moved.notify_all();
    m_progressAt = start;
    // The broker answers an unsubscription once it has taken every packet
    // sent before it: its answer tells that what was posted reached the
    // broker, and that no more of the topic's messages follow it. The
    // connection is closed only then (while unread messages come in, a
    // close resets the connection).
    if (!m_connected || !hasTopic() || (stop && stop())) return;
    if (mosquitto_unsubscribe(m_client, &m_unsubscribeMid, topic->c_str()) != MOSQ_ERR_SUCCESS) return;
    m_draining = true;
    // The socket itself shows the broker taking data and sending back also
    // while the network thread is late (a loaded machine).
    m_endSent = socketQueued();
    m_endUnread = socketUnread();
}

bool MqttBridge::handingOver(int64_t now, int64_t deadline, const StopPredicate& stop) {
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (!m_draining) return false;
    if (m_unsubscribed || !m_connected || (stop && stop()) || now >= deadline) {
        m_draining = false;
        return false;
    }
    const int64_t idle = now - m_progressAt;
    if (idle < kAnswerMs) return true;
    const int sent = socketQueued(), unread = socketUnread();
    // Bytes handed on, or taken into the socket (once it has room again), or
    // come from the broker.
    const bool moved = (sent >= 0 && m_endSent >= 0 && sent != m_endSent) ||
                       (unread >= 0 && m_endUnread >= 0 && unread > m_endUnread);
    m_endSent = sent;
    m_endUnread = unread;
    if (moved) {
        m_progressAt = now;
        return true;
    }
    // While posts or bytes of them wait, the broker may be behind a slow
    // link between two of its steps; once all went out, only its answer is
    // awaited.
    const bool oursWait = !m_pending.empty() || sent > 0;
    if (oursWait && idle < kStallMs) return true;
    m_draining = false;
    return false;
}

void MqttBridge::waitMoved(int ms) {
    std::unique_lock<std::mutex> lock(m_sendLock);
    if (m_draining) m_moved.wait_for(lock, std::chrono::milliseconds(ms));
}

void MqttBridge::endConnection(const StopPredicate& stop) {
    int64_t endBy;
    bool wakeOnly;
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        m_draining = false;
        m_handedOver = !hasTopic() || m_unsubscribed;
        // The disconnection goes out at once to a broker that took everything;
        // to one that did not, or after a kill, the connection is reset
        // (closeConnection), and what it did not take is told.
        const bool leave = m_handedOver && m_connected && !(stop && stop());
        endBy = leave ? nowMs() + kAnswerMs : nowMs();
        wakeOnly = !leave && m_connected && hasTopic();
    }
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_endBy = endBy;
        m_ending = true;
    }
    m_wake.notify_all();
    // Either wakes the network thread. A disconnection written to the
    // socket would close it gently, and what it holds would still go out
    // after it was told as not sent; an unsubscription is reset with it.
    if (wakeOnly)
        mosquitto_unsubscribe(m_client, nullptr, topic->c_str());
    else
        mosquitto_disconnect(m_client);
}

void MqttBridge::closeConnection() {
    // The network thread is gone: the socket, when the library did not close
    // it yet, is this thread's alone.
    int64_t taken = -1, written = -1;
    socketPositions(&taken, &written);
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (m_handedOver) {
        // The broker's answer came after everything written before it.
        m_written.clear();
    } else {
        pruneTaken(taken >= 0 ? taken : m_takenAt);
    }
    m_notSent = m_pending.size() + countWritten();
    m_written.clear();
    // What the broker did not take was told as not sent: it must not reach
    // the broker later from the closed socket, so the close resets the connection.
    const int fd = mosquitto_socket(m_client);
    if (!m_handedOver && fd >= 0) {
        struct linger hard = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }
    // Closed now, right after its figures were read: what the socket still
    // held goes no further than the count says.
    mosquitto_destroy(m_client);
    m_client = nullptr;
    m_closed = true;
}

bool MqttBridge::connect(int64_t timeoutMs, bool (*cancelled)(void*), void* cancelArg) {
    if (!host || host->empty() || m_client) return false;
    library_init();
    errno = 0;
    m_client = mosquitto_new(nullptr, true, this);
    if (!m_client) {
        noConnection(errno != 0 ? strerror(errno) : "out of memory");
        return false;
    }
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
    errno = 0;
    const int rc = mosquitto_connect_async(m_client, host->c_str(), port, 60);
    // A system call that failed (no descriptor left, above all) is told; a
    // name that does not resolve or a broker that says no is the script's to find.
    if (rc == MOSQ_ERR_ERRNO && errno != 0 && errno != ECONNREFUSED) noConnection(strerror(errno));
    if (rc != MOSQ_ERR_SUCCESS) return false;
    int64_t deadline = nowMs() + timeoutMs;
    while (m_connack.load() < 0) {
        if (nowMs() > deadline || (cancelled && cancelled(cancelArg))) return false;
        int rc = mosquitto_loop(m_client, 20, 1);
        if (rc != MOSQ_ERR_SUCCESS && m_connack.load() < 0) return false;
    }
    if (m_connack.load() != 0) return false;
    try {
        m_thread = std::thread([this] { networkLoop(); });
    } catch (const std::system_error& e) {
        noConnection(e.code().message().c_str());
        return false;
    } catch (const std::exception&) {
        noConnection("out of memory");
        return false;
    }
    return true;
}

void MqttBridge::noConnection(const char* why) {
    diag_err("MBoxCreate() : no connection to the broker %s:%d: %s\n", host->c_str(), static_cast<int>(port), why);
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

namespace {
// The connection's TCP figures; false when the system tells less than `need` bytes of them.
bool tcp_figures(int fd, struct tcp_info* info, socklen_t need) {
    memset(info, 0, sizeof(*info));
    socklen_t len = sizeof(*info);
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, &len) == 0 && len >= need && info->tcpi_bytes_acked > 0;
}
}  // namespace

void MqttBridge::socketPositions(int64_t* taken, int64_t* written) {
    *taken = *written = -1;
    const int fd = mosquitto_socket(m_client);
    if (fd < 0) return;
    struct tcp_info info;
    // The acknowledged bytes count the connection's SYN.
    if (tcp_figures(fd, &info, offsetof(struct tcp_info, tcpi_bytes_retrans) + sizeof(info.tcpi_bytes_retrans))) {
        // Sent once, and not sent yet: all that was written, in one call on
        // the path of every message.
        *taken = static_cast<int64_t>(info.tcpi_bytes_acked) - 1;
        *written = static_cast<int64_t>(info.tcpi_bytes_sent - info.tcpi_bytes_retrans) + info.tcpi_notsent_bytes;
        if (*written < *taken) *written = *taken;
        return;
    }
    // An older system: what waits in the socket, then what was taken (an
    // acknowledgement in between puts `written` late, never early).
    int queued = -1;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return;
    if (!tcp_figures(fd, &info, offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked))) return;
    *taken = static_cast<int64_t>(info.tcpi_bytes_acked) - 1;
    *written = *taken + queued;
}

void MqttBridge::pruneTaken(int64_t taken) {
    if (taken < 0) return;
    while (!m_written.empty()) {
        WrittenRun& run = m_written.front();
        if (run.end <= taken) {
            m_written.pop_front();
            continue;
        }
        // The run's messages end at end, end - step, ...: those past `taken` stay.
        if (run.count > 1 && run.step > 0) run.count = std::min(run.count, (run.end - taken + run.step - 1) / run.step);
        break;
    }
}

size_t MqttBridge::countWritten() const {
    int64_t n = 0;
    for (const WrittenRun& run : m_written) n += run.count;
    return static_cast<size_t>(n);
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
    // thread writes once the socket has room enough: a socket that holds
    // another amount than at the last look (it handed bytes on, or took a
    // part of a message, which it does only once it handed some on), or that
    // holds nothing written (the network thread is what is late), is the
    // broker taking data too. Without an earlier look the next one decides.
    const int queued = socketQueued();
    if (queued < 0) return true;
    const bool moved = queued == 0 || m_lastQueued < 0 || queued != m_lastQueued;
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
    if (m_failures.open() && m_pending.size() <= kMaxPendingMessages / 2 && m_pendingBytes <= kMaxPendingBytes / 2) {
        std::string unwanted;
        m_failures.end(report ? report : &unwanted);
    }
    return true;
}

void MqttBridge::failed(std::string* report, const char* line) {
    if (m_failures.again()) return;
    std::string unwanted;
    m_failures.tell(line, report ? report : &unwanted, std::string(), "Error sending Mqtt message");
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
        // The socket is gone: what it was not known to have handed on counts too.
        pruneTaken(m_takenAt);
        lost = m_pending.size() + countWritten();
        m_pending.clear();
        m_pendingBytes = 0;
        m_written.clear();
        m_takenAt = -1;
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
    // The message is written whole: where it ends in the connection's
    // stream, so that the end can tell whether the broker took it.
    int64_t taken = -1, written = -1;
    b->socketPositions(&taken, &written);
    std::lock_guard<std::mutex> lock(b->m_sendLock);
    auto it = b->m_pending.find(mid);
    if (it == b->m_pending.end()) return;
    b->m_pendingBytes -= it->second;
    b->m_pending.erase(it);
    b->m_progressAt = nowMs();
    if (written >= 0 && written > taken) {
        b->m_takenAt = taken;
        b->pruneTaken(taken);
        std::deque<WrittenRun>& runs = b->m_written;
        WrittenRun* last = runs.empty() ? nullptr : &runs.back();
        if (last && last->count == 1 && written > last->end) {
            last->step = written - last->end;
            last->end = written;
            last->count = 2;
        } else if (last && last->count > 1 && written - last->end == last->step) {
            last->end = written;
            last->count++;
        } else {
            runs.push_back(WrittenRun{written, 0, 1});
        }
    } else if (written >= 0) {
        // All of it was taken already.
        b->m_takenAt = taken;
        b->m_written.clear();
    }
    // What the socket holds after the write: the base of the next look.
    if (written >= 0) b->m_lastQueued = static_cast<int>(std::min<int64_t>(written - taken, INT32_MAX));
    if (b->m_roomWaiters > 0 || b->m_draining) b->m_moved.notify_all();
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
