#include "services/sftpupload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "base/diag.h"

namespace {

constexpr int kConnectMs = 10000;
// The longest wait for one answer of the server once connected.
constexpr long kSessionTimeoutMs = 15000;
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
struct SessionCloser {
    bool connected = false;
    void operator()(LIBSSH2_SESSION* s) const {
        if (connected) libssh2_session_disconnect_ex(s, SSH_DISCONNECT_BY_APPLICATION, "Normal Shutdown,  transfert done", "");
        libssh2_session_free(s);
    }
};
struct SftpCloser {
    void operator()(LIBSSH2_SFTP* s) const { libssh2_sftp_shutdown(s); }
};
struct HandleCloser {
    void operator()(LIBSSH2_SFTP_HANDLE* h) const { libssh2_sftp_close_handle(h); }
};
struct KnownHostsCloser {
    void operator()(LIBSSH2_KNOWNHOSTS* k) const { libssh2_knownhost_free(k); }
};

// A TCP connection to the address, or -1; the connect waits at most kConnectMs.
int connect_to(const in_addr& addr, int port) {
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
        pollfd p{fd, POLLOUT, 0};
        int err = ETIMEDOUT;
        if (poll(&p, 1, kConnectMs) == 1) {
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
        rc = err == 0 ? 0 : -1;
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, flags);
    return fd;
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
    std::unique_ptr<FILE, FileCloser> in(fopen(path.c_str(), "rb"));
    if (!in) return kSftpNoFile;
    if (init_once() != 0) return kSftpInitFailed;

    in_addr addr{};
    Fd sock;
    if (opt.port > 0 && opt.port < 65536 && inet_pton(AF_INET, opt.host.c_str(), &addr) == 1)
        sock.fd = connect_to(addr, opt.port);
    if (sock.fd < 0) {
        diag_err("failed to connect!\n");
        return kSftpConnectFailed;
    }

    SessionCloser closer;
    std::unique_ptr<LIBSSH2_SESSION, SessionCloser&> session(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr),
                                                             closer);
    if (!session) return kSftpSessionFailed;
    LIBSSH2_SESSION* s = session.get();
    libssh2_session_set_blocking(s, 1);
    libssh2_session_set_timeout(s, kSessionTimeoutMs);
    if (libssh2_session_handshake(s, sock.fd) != 0) return kSftpHandshakeFailed;
    closer.connected = true;

    if (!host_key_known(s, opt)) {
        diag_err("SFTP host key of %s:%d refused: unknown or changed\n", opt.host.c_str(), opt.port);
        return kSftpHostKeyRefused;
    }
    if (libssh2_userauth_password_ex(s, opt.user.data(), static_cast<unsigned>(opt.user.size()),
                                     opt.password.data(), static_cast<unsigned>(opt.password.size()), nullptr) != 0)
        return kSftpAuthFailed;

    std::unique_ptr<LIBSSH2_SFTP, SftpCloser> sftp(libssh2_sftp_init(s));
    if (!sftp) {
        diag_err("SFTP error code: %ld\n", 0L);
        return kSftpLayerFailed;
    }
    const std::string remote = opt.folder + "/" + base_name(path);
    if (remote.size() > 4096) {
        diag_err("SFTP error code: %ld\n", static_cast<long>(LIBSSH2_FX_BAD_MESSAGE));
        return kSftpOpenFailed;
    }
    std::unique_ptr<LIBSSH2_SFTP_HANDLE, HandleCloser> handle(libssh2_sftp_open_ex(
        sftp.get(), remote.data(), static_cast<unsigned>(remote.size()),
        LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644, LIBSSH2_SFTP_OPENFILE));
    if (!handle) {
        diag_err("SFTP error code: %ld\n", static_cast<long>(libssh2_sftp_last_error(sftp.get())));
        return kSftpOpenFailed;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
    if (!buffer) return kSftpNoMemory;

    long total = 0;
    bool failed = false;
    while (!failed) {
        if (opt.stop && opt.stop()) break;
        const size_t n = fread(buffer.get(), 1, kChunk, in.get());
        if (n == 0) break;
        size_t off = 0;
        while (off < n) {
            const ssize_t w = libssh2_sftp_write(handle.get(), buffer.get() + off, n - off);
            if (w <= 0) {
                failed = true;
                break;
            }
            off += static_cast<size_t>(w);
            total += static_cast<long>(w);
        }
    }
    return total;
}
