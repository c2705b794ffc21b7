// A small TCP server for text command lines in the style of measurement
// instruments (":SENSE:FREQUENCY:MODE FIXED;", ":ABORT;*RST;*CLS"), one
// client at a time. Every line is logged on standard output and handed to the
// current command object; nothing answers the client.
//
// The server listens on 127.0.0.1 unless another IPv4 address is given.
// Lines longer than kMaxLine bytes are dropped (with a message) up to their
// newline. A failed accept is retried after a pause. The thread looks at the
// stop flag at least every kPollMs, so stop() ends it in bounded time.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

class InstrumentCommand;

struct TcpISData {
    std::atomic<bool> stop{false};
    int socket = -1;
    std::thread thread;
};

namespace TcpInstrumentServer {
constexpr size_t kMaxLine = 4096;
constexpr int kPollMs = 100;
constexpr int kAcceptBackoffMs = 200;

// A listening IPv4 socket bound to address:port (port 0: any free port);
// -1 when the socket cannot be made, -2 when binding fails (also for an
// address that is not a dotted IPv4 address).
int serverSock(int port, const char* address = "127.0.0.1");
// Binds, then runs the server thread with the record. A record already
// running is left as it is.
void start(TcpISData* server, int port, const char* address = "127.0.0.1");
// Asks the thread to end, waits for it and closes the socket.
void stop(TcpISData* server);
// The port the record's socket is bound to, or -1.
int boundPort(const TcpISData* server);
}  // namespace TcpInstrumentServer

// Logs the line; passes it to the current command, or opens a new one for
// ":SENSE:FREQUENCY:MODE FIXED;". Answers the new current command.
std::unique_ptr<InstrumentCommand> tcp_instrument_dispatch(std::unique_ptr<InstrumentCommand> current,
                                                           const std::string& line);
void tcp_instrument_thread(TcpISData* server);
