// The instrument command server over loopback connections: the lines it logs
// and hands to its command, its address, its line cap and its bounded stop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "radio/samplearraystore.h"
#include "radio/tcpinstrumentserver.h"
#include "testsupport.h"

namespace {

// Standard output goes to a file while the object lives. It is the whole
// program's: threads that earlier tests left to end by themselves write there
// too (a radio's stream thread says "... ending" when it ends), so the checks
// look at the server's lines only. On a failure, what the file holds (the
// failure messages among it) is copied to standard error.
class StdoutToFile {
public:
    StdoutToFile() : m_path(m_dir.path("stdout.txt")) {
        fflush(stdout);
        m_saved = dup(1);
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutToFile() {
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        if (testing::Test::HasFailure()) fprintf(stderr, "standard output meanwhile:\n%s", text().c_str());
    }
    std::string text() const { return readFile(m_path); }
    // The lines the instrument server writes, in their order: the dispatch's
    // log, the spectrum command's, and the message of a dropped line.
    std::string serverLines() const {
        static const char* const kStarts[] = {"received [", ":SENSE:FREQUENCY:FIX [",
                                              "virtual void SpectrumCommand::abort()", "line longer than "};
        std::istringstream in(text());
        std::string lines, line;
        while (std::getline(in, line))
            for (const char* start : kStarts)
                if (line.compare(0, strlen(start), start) == 0) {
                    lines += line + "\n";
                    break;
                }
        return lines;
    }
    // Waits until the server's lines hold `what`.
    bool shows(const std::string& what) const {
        return waitUntil([&] { return serverLines().find(what) != std::string::npos; }, 5000);
    }

private:
    TempDir m_dir;
    std::string m_path;
    int m_saved = -1;
};

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void sendText(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), 0), static_cast<ssize_t>(s.size())); }

struct Server {
    TcpISData data;
    Server() { TcpInstrumentServer::start(&data, 0); }
    ~Server() { TcpInstrumentServer::stop(&data); }
    int port() const { return TcpInstrumentServer::boundPort(&data); }
};

TEST(TcpInstrumentServer, LinesReachTheCommandTheyOpened) {
    StdoutToFile out;
    Server s;
    ASSERT_GT(s.port(), 0);
    const int c = connectTo(s.port());
    ASSERT_GE(c, 0);
    sendText(c, ":MEASURE:TIME 5\n");                   // before a command: only logged
    sendText(c, ":ABORT;*RST;*CLS\n");                  // no command yet: nothing
    sendText(c, ":SENSE:FREQUENCY:MODE FIXED;\r\n");    // opens the spectrum command
    sendText(c, ":SENSE:FREQUENCY:FIX 100\n");          // no pair: only logged
    sendText(c, ":SENSE:FREQ");                          // a line over two receives
    ASSERT_TRUE(out.shows("received [:SENSE:FREQUENCY:FIX 100]\n"));
    sendText(c, "UENCY:FIX 100 200\r\n");
    sendText(c, ":ABORT;*RST;*CLS\n");
    sendText(c, ":SENSE:FREQUENCY:FIX 1 2\n");
    sendText(c, "last\n");
    ASSERT_TRUE(out.shows("received [last]\n"));
    close(c);
    EXPECT_EQ(out.serverLines(),
              "received [:MEASURE:TIME 5]\n"
              "received [:SENSE:FREQUENCY:MODE FIXED;]\n"
              "received [:SENSE:FREQUENCY:FIX 100]\n"
              "received [:SENSE:FREQUENCY:FIX 100 200]\n"
              ":SENSE:FREQUENCY:FIX [100] [200]\n"
              "virtual void SpectrumCommand::abort()\n"
              "received [:SENSE:FREQUENCY:FIX 1 2]\n"
              ":SENSE:FREQUENCY:FIX [1] [2]\n"
              "received [last]\n");
}

TEST(TcpInstrumentServer, ANewConnectionStartsWithoutACommandAndOverlongLinesAreDropped) {
    StdoutToFile out;
    Server s;
    int c = connectTo(s.port());
    ASSERT_GE(c, 0);
    sendText(c, ":SENSE:FREQUENCY:MODE FIXED;\n");
    ASSERT_TRUE(out.shows("MODE FIXED;]\n"));
    close(c);
    c = connectTo(s.port());
    ASSERT_GE(c, 0);
    std::string huge(3 * TcpInstrumentServer::kMaxLine, 'x');
    sendText(c, huge);
    sendText(c, "\n:SENSE:FREQUENCY:FIX 7 8\nafter\n");
    ASSERT_TRUE(out.shows("received [after]\n"));
    close(c);
    const std::string text = out.serverLines();
    EXPECT_NE(text.find("line longer than"), std::string::npos);
    EXPECT_EQ(text.find("xxxx"), std::string::npos);
    EXPECT_NE(text.find("received [:SENSE:FREQUENCY:FIX 7 8]\n"), std::string::npos);
    EXPECT_EQ(text.find("[7] [8]"), std::string::npos);  // the command ended with the first connection
}

TEST(TcpInstrumentServer, BindsTheLoopbackAddressUnlessTold) {
    struct Case { const char* address; uint32_t want; int result; };
    const Case cases[] = {
        {"127.0.0.1", htonl(INADDR_LOOPBACK), 0},
        {"0.0.0.0", htonl(INADDR_ANY), 0},
        {"not-an-address", 0, -2},
    };
    for (const Case& c : cases) {
        const int fd = TcpInstrumentServer::serverSock(0, c.address);
        if (c.result < 0) {
            EXPECT_EQ(fd, c.result) << c.address;
            continue;
        }
        ASSERT_GE(fd, 0) << c.address;
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        EXPECT_EQ(a.sin_addr.s_addr, c.want) << c.address;
        close(fd);
    }
    TcpISData d;
    TcpInstrumentServer::start(&d, 0);
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ASSERT_EQ(getsockname(d.socket, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    TcpInstrumentServer::stop(&d);
}

TEST(TcpInstrumentServer, StopEndsTheThreadWhateverItWaitsFor) {
    withinDeadline(20, "instrument server stop", [] {
        {
            Server idle;  // waiting for a client
        }
        {
            Server s;  // a client connected and silent
            const int c = connectTo(s.port());
            ASSERT_GE(c, 0);
            sendText(c, "partial line without end");
            TcpInstrumentServer::stop(&s.data);
            close(c);
        }
        {
            LoopbackListener taken;  // the port is in use: bind fails, the thread has no socket
            TcpISData d;
            TcpInstrumentServer::start(&d, taken.port());
            EXPECT_EQ(d.socket, -2);
            TcpInstrumentServer::stop(&d);
        }
    });
}

TEST(SampleArrayStore, KeysRecordsAndReplacement) {
    EXPECT_EQ(SampleArrayStore::keyOf(64, 1.5f), "1500:64");
    EXPECT_EQ(SampleArrayStore::keyOf(3, -0.0015f), "-1:3");
    SampleArrayStore store;
    const double items[2] = {1.25, -2.5};
    EXPECT_EQ(store.find(64, 1.5f), nullptr);
    ASSERT_TRUE(store.store(64, 2, items, 1.5f));
    const SampleArrayRecord* r = store.find(64, 1.5f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(static_cast<const double*>(r->items)[1], -2.5);
    ASSERT_TRUE(store.store(64, 1, items + 1, 1.5f));  // replaces the record
    EXPECT_EQ(store.find(64, 1.5f)->count, 1u);
    EXPECT_EQ(store.size(), 1u);
    store.clear();
    EXPECT_EQ(store.find(64, 1.5f), nullptr);
}

}  // namespace
