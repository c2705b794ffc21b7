/*
 * A single server thread accepts one client at a time and serves it until it disconnects, fails or
 * stop is asked. serveConnection rebuilds lines from received chunks and hands each one to
 * tcp_instrument_dispatch, which keeps one current command object for the whole connection. start
 * binds and listens before the thread runs, and stop sets the flag, joins and closes. In the
 * record, a socket of -1 means none or stopped and -2 a failed bind or listen; without a socket
 * the thread only backs off until stop.
 */
#include "radio/tcpinstrumentserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/diag.h"
#include <cstring>

#include "base/clock.h"
#include "radio/spectrumcommand.h"

namespace {

const char kServerSock[] = "int TcpInstrumentServer::serverSock(int)";

// Waits up to kPollMs for the descriptor to become readable: 1 ready, 0 not
// yet, -1 error.
int waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, TcpInstrumentServer::kPollMs);
    // An interrupted poll counts as not ready yet, so the caller simply polls again.
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r;
}

// Pauses after a failed accept, looking at the stop flag meanwhile.
void backOff(TcpISData* server) {
    const int64_t until = steadyMs() + TcpInstrumentServer::kAcceptBackoffMs;
    while (!server->stop.load() && steadyMs() < until) sleepMs(20);
}

void serveConnection(TcpISData* server, int fd) {
    std::string line;
    bool dropping = false;
    std::unique_ptr<InstrumentCommand> command;
    // One byte more than recv may fill, so the zeroed buffer always ends in a NUL.
    char buffer[1025];
    while (!server->stop.load()) {
        const int ready = waitReadable(fd);
        if (ready < 0) return;
        if (ready == 0) continue;
        memset(buffer, 0, sizeof(buffer));
        const ssize_t got = recv(fd, buffer, 1024, 0);
        if (got <= 0) return;
        // Bytes after a NUL in a received chunk are discarded, and carriage returns are ignored,
        // so both CRLF and LF end a line.
        for (ssize_t i = 0; i < got && buffer[i] != 0; ++i) {
            const char c = buffer[i];
            if (c == '\r') continue;
            if (c != '\n') {
                if (dropping) continue;
                // The text of an over-long line is discarded, and all bytes up to its newline are
                // skipped: for a 5000-byte line, 4096 bytes are kept, then dropped at the next
                // byte. The newline that ends a dropped line dispatches nothing.
                if (line.size() >= TcpInstrumentServer::kMaxLine) {
                    diag_out("line longer than %zu bytes dropped\n", TcpInstrumentServer::kMaxLine);
                    line.clear();
                    dropping = true;
                    continue;
                }
                line.push_back(c);
                continue;
            }
            if (dropping) {
                dropping = false;
                continue;
            }
            if (line == ":ABORT;*RST;*CLS") {
                // The abort line is never dispatched; it only aborts the current command, which
                // stays current.
                if (command) command->abort();
            } else {
                command = tcp_instrument_dispatch(std::move(command), line);
            }
            line.clear();
        }
    }
}

}  // namespace

int TcpInstrumentServer::serverSock(int port, const char* address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "%s : Could not create socket\n", kServerSock);
        fflush(stderr);
        return -1;
    }
    const int one = 1;
    // Lets a restarted server bind a port whose earlier connections are still closing.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The socket exists before the port and address are checked, so a bad argument closes it and
    // answers -2; inet_pton answers 1 only for a dotted IPv4 address.
    const bool goodAddress = port >= 0 && port <= 65535 && address && inet_pton(AF_INET, address, &a.sin_addr) == 1;
    if (!goodAddress || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0) {
        fprintf(stderr, "%s : bind failed. Error\n", kServerSock);
        fflush(stderr);
        close(fd);
        return -2;
    }
    return fd;
}

void TcpInstrumentServer::start(TcpISData* server, int port, const char* address) {
    if (!server || server->thread.joinable()) return;
    server->socket = serverSock(port, address);
    // Listening before the thread runs: a client may connect as soon as start returns.
    if (server->socket >= 0 && listen(server->socket, 3) != 0) {
        close(server->socket);
        // The thread is still started; with a negative socket it only waits for stop.
        server->socket = -2;
    }
    server->stop.store(false);
    server->thread = std::thread(tcp_instrument_thread, server);
}

void TcpInstrumentServer::stop(TcpISData* server) {
    if (!server) return;
    server->stop.store(true);
    if (server->thread.joinable()) server->thread.join();
    if (server->socket >= 0) close(server->socket);
    // Reset so boundPort answers -1 after stop.
    server->socket = -1;
}

int TcpInstrumentServer::boundPort(const TcpISData* server) {
    if (!server || server->socket < 0) return -1;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getsockname(server->socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    // Reports the port actually chosen when the socket was bound to port 0.
    return ntohs(a.sin_port);
}

std::unique_ptr<InstrumentCommand> tcp_instrument_dispatch(std::unique_ptr<InstrumentCommand> current,
                                                           const std::string& line) {
    diag_out("received [%s]\n", line.c_str());
    // While a command is current, every line goes to it, another opening line included; without
    // one, any line but the exact opening line is dropped.
    if (current) {
        current->handleLine(line);
        return current;
    }
    if (line == ":SENSE:FREQUENCY:MODE FIXED;") return std::unique_ptr<InstrumentCommand>(new SpectrumCommand());
    return nullptr;
}

void tcp_instrument_thread(TcpISData* server) {
    // The socket is read once; start assigns it before the thread runs.
    const int listening = server->socket;
    const bool listens = listening >= 0;
    while (!server->stop.load()) {
        if (!listens) {
            backOff(server);
            continue;
        }
        const int ready = waitReadable(listening);
        if (ready == 0) continue;
        // A failed poll is handled like a failed accept, with a pause.
        const int fd = ready > 0 ? accept4(listening, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        if (fd < 0) {
            backOff(server);
            continue;
        }
        // The next client is only accepted after this one's connection is served and closed.
        serveConnection(server, fd);
        close(fd);
    }
}
