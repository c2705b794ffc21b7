#include "services/sftpupload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "base/clock.h"
#include "base/diag.h"
#include "sampledata/stoppableopen.h"

namespace {

constexpr int kConnectMs = 10000;
// The longest time the server may leave a step without progress.
constexpr int64_t kIdleMs = 15000;
constexpr int kSliceMs = 100;
// The limit of each closing call.
constexpr long kCloseMs = 2000;
// The limit of each closing call of a session given up on (a stopped task, a
// server that stopped answering): its socket is shut, so no call should wait.
constexpr long kAbandonedCloseMs = 100;
constexpr size_t kChunk = 131072;

// libssh2's process-wide state: set up once, kept for the program's life, as
// other tasks may be transferring at any time.
int init_once() {
    static std::once_flag once;
    static int rc = -1;
    std::call_once(once, [] { rc = libssh2_init(0); });
    return rc;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
// How the closing calls of a session end it. They run in blocking mode with
// a short limit each: the server gets the closes and the disconnect. Once the
// session was given up on (the task stopped, the server stopped answering),
// nothing is waited for: the socket is shut first, so that each closing call
// fails at once and only frees what libssh2 holds.
class SessionEnd {
public:
    explicit SessionEnd(int fd) : m_fd(fd) {}
    void abandon() { m_abandoned = true; }
    void closing(LIBSSH2_SESSION* s) const {
        if (m_abandoned) shutdown(m_fd, SHUT_RDWR);
        libssh2_session_set_timeout(s, m_abandoned ? kAbandonedCloseMs : kCloseMs);
        libssh2_session_set_blocking(s, 1);
    }

private:
    int m_fd;
    bool m_abandoned = false;
};

// Why a wait gave up.
enum class GaveUp { kNo, kStopped, kIdle };

// The session works in non-blocking mode; every call that would block waits
// for the socket in short slices, looking at the stop predicate, and gives up
// once the server has not moved for kIdleMs. A wait given up on gives up the
// session.
class Waiter {
public:
    Waiter(LIBSSH2_SESSION* s, int fd, const StopPredicate& stop, SessionEnd& end)
        : m_s(s), m_fd(fd), m_stop(stop), m_end(end) {}
    // Whether to call again after the call answered rc (or, for calls that
    // answer a pointer, after libssh2_session_last_errno).
    bool again(int rc) {
        if (rc != LIBSSH2_ERROR_EAGAIN) {
            m_idleSince = 0;
            return false;
        }
        if (m_stop && m_stop()) return giveUp(GaveUp::kStopped);
        const int64_t now = steadyMs();
        if (m_idleSince == 0) m_idleSince = now;
        if (now - m_idleSince > kIdleMs) return giveUp(GaveUp::kIdle);
        const int dirs = libssh2_session_block_directions(m_s);
        pollfd p{m_fd, 0, 0};
        if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= POLLIN;
        if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= POLLOUT;
        poll(&p, 1, kSliceMs);
        return true;
    }
    bool lastAgain() { return again(libssh2_session_last_errno(m_s)); }
    GaveUp gaveUp() const { return m_gaveUp; }

private:
    bool giveUp(GaveUp why) {
        m_gaveUp = why;
        m_end.abandon();
        return false;
    }

    LIBSSH2_SESSION* m_s;
    int m_fd;
    const StopPredicate& m_stop;
    SessionEnd& m_end;
    int64_t m_idleSince = 0;
    GaveUp m_gaveUp = GaveUp::kNo;
};

struct SessionCloser {
    const SessionEnd& end;
    bool connected = false;
    void operator()(LIBSSH2_SESSION* s) const {
        end.closing(s);
        if (connected) libssh2_session_disconnect_ex(s, SSH_DISCONNECT_BY_APPLICATION, "Normal Shutdown,  transfert done", "");
        libssh2_session_free(s);
    }
};
struct SftpCloser {
    LIBSSH2_SESSION* session;
    const SessionEnd& end;
    void operator()(LIBSSH2_SFTP* s) const {
        end.closing(session);
        libssh2_sftp_shutdown(s);
    }
};
struct HandleCloser {
    LIBSSH2_SESSION* session;
    const SessionEnd& end;
    void operator()(LIBSSH2_SFTP_HANDLE* h) const {
        end.closing(session);
        libssh2_sftp_close_handle(h);
    }
};

constexpr const char* kStoppedReason = "the task was stopped";

// Why a write of the transfer failed, for the message of a cut transfer.
std::string write_failure(LIBSSH2_SESSION* s, LIBSSH2_SFTP* sftp, const Waiter& wait, ssize_t rc) {
    if (wait.gaveUp() == GaveUp::kStopped) return kStoppedReason;
    if (wait.gaveUp() == GaveUp::kIdle) return "the server did not answer for " + std::to_string(kIdleMs / 1000) + " s";
    if (rc == 0) return "the server took no data";
    char* msg = nullptr;
    libssh2_session_last_error(s, &msg, nullptr, 0);
    std::string why = std::string(msg && *msg ? msg : "SSH error") + " (libssh2 error " + std::to_string(rc);
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) why += ", SFTP error code " + std::to_string(libssh2_sftp_last_error(sftp));
    return why + ")";
}

struct KnownHostsCloser {
    void operator()(LIBSSH2_KNOWNHOSTS* k) const { libssh2_knownhost_free(k); }
};

// A TCP connection to the address, or -1; the connect waits at most kConnectMs.
int connect_to(const in_addr& addr, int port, const StopPredicate& stop) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr = addr;
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    if (rc != 0 && errno == EINPROGRESS) {
        int err = ETIMEDOUT;
        const int64_t end = steadyMs() + kConnectMs;
        while (steadyMs() < end && !(stop && stop())) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kSliceMs) == 1) {
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                break;
            }
        }
        rc = err == 0 ? 0 : -1;
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;  // stays non-blocking, as the session is
}

std::string default_known_hosts() {
    const char* home = getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    return home ? std::string(home) + "/.ssh/known_hosts" : std::string();
}

// Whether the session's host key is the one the known-hosts file holds for
// host and port.
bool host_key_known(LIBSSH2_SESSION* session, const SftpUploadOptions& opt) {
    std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsCloser> known(libssh2_knownhost_init(session));
    if (!known) return false;
    const std::string file = opt.knownHosts.empty() ? default_known_hosts() : opt.knownHosts;
    if (file.empty() || libssh2_knownhost_readfile(known.get(), file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
        return false;
    size_t len = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session, &len, &type);
    if (!key) return false;
    int keyBit = LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    switch (type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: keyBit = LIBSSH2_KNOWNHOST_KEY_SSHRSA; break;
        case LIBSSH2_HOSTKEY_TYPE_DSS: keyBit = LIBSSH2_KNOWNHOST_KEY_SSHDSS; break;
#ifdef LIBSSH2_HOSTKEY_TYPE_ECDSA_256
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: keyBit = LIBSSH2_KNOWNHOST_KEY_ECDSA_256; break;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: keyBit = LIBSSH2_KNOWNHOST_KEY_ECDSA_384; break;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: keyBit = LIBSSH2_KNOWNHOST_KEY_ECDSA_521; break;
#endif
#ifdef LIBSSH2_HOSTKEY_TYPE_ED25519
        case LIBSSH2_HOSTKEY_TYPE_ED25519: keyBit = LIBSSH2_KNOWNHOST_KEY_ED25519; break;
#endif
        default: break;
    }
    if (keyBit == LIBSSH2_KNOWNHOST_KEY_UNKNOWN) return false;
    libssh2_knownhost* found = nullptr;
    const int rc = libssh2_knownhost_checkp(known.get(), opt.host.c_str(), opt.port, key, len,
                                            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBit,
                                            &found);
    return rc == LIBSSH2_KNOWNHOST_CHECK_MATCH;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

long sftp_upload(const SftpUploadOptions& opt, const std::string& path) {
    // A FIFO's open waits for its writer, but no longer than the task runs.
    std::unique_ptr<FILE, FileCloser> in(stoppable_fopen_read(path.c_str(), opt.stop));
    struct stat st;
    if (!in || fstat(fileno(in.get()), &st) != 0 || S_ISDIR(st.st_mode)) return kSftpNoFile;
    if (init_once() != 0) return kSftpInitFailed;

    in_addr addr{};
    Fd sock;
    if (opt.port > 0 && opt.port < 65536 && inet_pton(AF_INET, opt.host.c_str(), &addr) == 1)
        sock.fd = connect_to(addr, opt.port, opt.stop);
    if (sock.fd < 0) {
        diag_err("failed to connect!\n");
        return kSftpConnectFailed;
    }

    SessionEnd end(sock.fd);
    SessionCloser closer{end};
    std::unique_ptr<LIBSSH2_SESSION, SessionCloser&> session(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr),
                                                             closer);
    if (!session) return kSftpSessionFailed;
    LIBSSH2_SESSION* s = session.get();
    libssh2_session_set_blocking(s, 0);
    Waiter wait(s, sock.fd, opt.stop, end);
    int rc;
    while (wait.again(rc = libssh2_session_handshake(s, sock.fd))) {
    }
    if (rc != 0) return kSftpHandshakeFailed;
    closer.connected = true;

    // The password goes only to a server whose key is known.
    if (!host_key_known(s, opt)) {
        diag_err("SFTP host key of %s:%d refused: unknown or changed\n", opt.host.c_str(), opt.port);
        return kSftpHostKeyRefused;
    }
    while (wait.again(rc = libssh2_userauth_password_ex(s, opt.user.data(), static_cast<unsigned>(opt.user.size()),
                                                          opt.password.data(),
                                                          static_cast<unsigned>(opt.password.size()), nullptr))) {
    }
    if (rc != 0) return kSftpAuthFailed;

    LIBSSH2_SFTP* sftpRaw;
    while (!(sftpRaw = libssh2_sftp_init(s)) && wait.lastAgain()) {
    }
    std::unique_ptr<LIBSSH2_SFTP, SftpCloser> sftp(sftpRaw, SftpCloser{s, end});
    if (!sftp) {
        diag_err("SFTP error code: %ld\n", 0L);
        return kSftpLayerFailed;
    }
    const std::string remote = opt.folder + "/" + base_name(path);
    if (remote.size() > 4096) {
        diag_err("SFTP error code: %ld\n", static_cast<long>(LIBSSH2_FX_BAD_MESSAGE));
        return kSftpOpenFailed;
    }
    LIBSSH2_SFTP_HANDLE* handleRaw;
    while (!(handleRaw = libssh2_sftp_open_ex(sftp.get(), remote.data(), static_cast<unsigned>(remote.size()),
                                              LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644,
                                              LIBSSH2_SFTP_OPENFILE)) &&
           wait.lastAgain()) {
    }
    std::unique_ptr<LIBSSH2_SFTP_HANDLE, HandleCloser> handle(handleRaw, HandleCloser{s, end});
    if (!handle) {
        diag_err("SFTP error code: %ld\n", static_cast<long>(libssh2_sftp_last_error(sftp.get())));
        return kSftpOpenFailed;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
    if (!buffer) return kSftpNoMemory;

    // A transfer cut mid-file answers the bytes written so far; the reason is
    // printed, as the answer alone does not tell it from a whole file.
    long total = 0;
    std::string cut;
    while (cut.empty()) {
        if (opt.stop && opt.stop()) {
            end.abandon();
            cut = kStoppedReason;
            break;
        }
        const size_t n = fread(buffer.get(), 1, kChunk, in.get());
        if (n == 0) {
            if (ferror(in.get())) cut = std::string("reading the file failed: ") + strerror(errno);
            break;
        }
        size_t off = 0;
        while (off < n) {
            ssize_t w;
            while (wait.again(static_cast<int>(w = libssh2_sftp_write(handle.get(), buffer.get() + off, n - off)))) {
            }
            if (w <= 0) {
                cut = write_failure(s, sftp.get(), wait, w);
                break;
            }
            off += static_cast<size_t>(w);
            total += static_cast<long>(w);
        }
    }
    if (!cut.empty()) diag_err("SFTP transfer cut after %ld bytes: %s\n", total, cut.c_str());
    return total;
}
