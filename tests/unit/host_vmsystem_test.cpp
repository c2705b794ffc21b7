// The system object: HTTP upload and download against a small local server,
// disk space and the GPS rate check.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "js/vmsystem.h"
#include "testsupport.h"

namespace {

// Answers one HTTP request with a fixed response and keeps what it received.
class OneShotServer {
public:
    // The listener is opened before the serving thread starts, so url() can be called as soon as
    // the constructor returns while the thread already waits in accept().
    explicit OneShotServer(std::string response) : m_listener(1), m_response(std::move(response)) {
        m_thread = std::thread([this] { serve(); });
    }
    // Joining here keeps the thread from touching members after they are destroyed; if no client
    // ever connects, the 5 s receive timeout on the listener ends the accept on Linux and the join
    // returns.
    ~OneShotServer() {
        if (m_thread.joinable()) m_thread.join();
    }
    std::string url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(m_listener.port()) + path;
    }
    // The request as received (complete once the client has its answer).
    std::string request() {
        // Joining first means m_request is never read while the serving thread may still append to
        // it.
        if (m_thread.joinable()) m_thread.join();
        return m_request;
    }

private:
    void serve() {
        // The same 5 s timeout is set on the listener and on the accepted socket, so neither a
        // client that never connects nor one that stalls mid-request can hang the test.
        timeval tv{5, 0};
        setsockopt(m_listener.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        int c = accept(m_listener.fd(), nullptr, nullptr);
        if (c < 0) return;
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char buf[4096];
        // npos means the headers have not been parsed yet; once the blank line is found, the body
        // size is read once, and it is 0 when the header is absent. Example: headers ending at
        // offset 100 with Content-Length 16 stop the loop once 120 bytes are held.
        size_t bodyWanted = std::string::npos;
        while (true) {
            size_t end = m_request.find("\r\n\r\n");
            if (end != std::string::npos) {
                if (bodyWanted == std::string::npos) {
                    bodyWanted = 0;
                    size_t cl = m_request.find("Content-Length: ");
                    // 16 is the length of "Content-Length: ", and only a match before the blank
                    // line counts, so body text that happens to contain it is ignored; the match
                    // is case-sensitive.
                    if (cl != std::string::npos && cl < end) bodyWanted = strtoul(m_request.c_str() + cl + 16, nullptr, 10);
                }
                if (m_request.size() >= end + 4 + bodyWanted) break;
            }
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            // A closed connection or a timed-out recv ends reading, and the fixed response is
            // still sent.
            if (n <= 0) break;
            m_request.append(buf, static_cast<size_t>(n));
        }
        // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
        // process.
        send(c, m_response.data(), m_response.size(), MSG_NOSIGNAL);
        close(c);
    }

    LoopbackListener m_listener;
    std::string m_response;
    std::string m_request;
    std::thread m_thread;
};

// Each error line of a failed upload begins with this text, as the expected output below shows.
const char* kUploadSig = "bool VMSystem::performHTTPUpload(char*, char*, size_t)";

TEST(VMSystemHttp, UploadIsAPutAndSucceedsOnlyOn200) {
    const std::string data = "IQ block bytes\x01\x02";
    {
        OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(VMSystem::instance().performHTTPUpload(server.url("/up").c_str(), data.data(), data.size()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        std::string req = server.request();
        EXPECT_EQ(req.rfind("PUT /up HTTP/1.1\r\n", 0), 0u) << req;
        EXPECT_NE(req.find("\r\nUser-Agent: Brontel 1.0\r\n"), std::string::npos) << req;
        EXPECT_NE(req.find("\r\nContent-Length: " + std::to_string(data.size()) + "\r\n"), std::string::npos) << req;
        EXPECT_EQ(req.find("Expect:"), std::string::npos) << req;  // no continue handshake
        // The body must be the tail of the request, because the server stops reading exactly
        // Content-Length bytes after the headers.
        EXPECT_EQ(req.substr(req.size() - data.size()), data);
    }
    {
        // 201 is a success status in HTTP, yet the upload accepts only 200: it answers false and
        // prints three lines with the URL, the status and the received body.
        OneShotServer server("HTTP/1.1 201 Created\r\nContent-Length: 7\r\nConnection: close\r\n\r\ncreated");
        std::string url = server.url("/up");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(VMSystem::instance().performHTTPUpload(url.c_str(), data.data(), data.size()));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string(kUploadSig) + " error: unable to submit data to [" + url + "]\n" + kUploadSig +
                           " HTTP response code was 201\n" + kUploadSig + " HTTP received string was created\n");
    }
}

TEST(VMSystemHttp, DownloadNeedsStatus200AndAnswersTheLength) {
    {
        OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
        long length = -1;
        // The answer is allocated and released here with free(); the length out-parameter receives
        // the body size, 5.
        char* body = VMSystem::instance().performHTTPRequest(server.url("/x").c_str(), nullptr, 2, &length);
        ASSERT_NE(body, nullptr);
        EXPECT_STREQ(body, "hello");
        EXPECT_EQ(length, 5);
        free(body);
        std::string req = server.request();
        EXPECT_EQ(req.rfind("GET /x HTTP/1.1\r\n", 0), 0u) << req;
        EXPECT_NE(req.find("\r\nUser-Agent: Brontel 1.0\r\n"), std::string::npos) << req;
    }
    {
        OneShotServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope");
        testing::internal::CaptureStderr();
        // A 404 answers null with no output, and a null length pointer is accepted.
        EXPECT_EQ(VMSystem::instance().performHTTPRequest(server.url("/x").c_str(), nullptr, 2, nullptr), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // silent
    }
}

TEST(VMSystem, DiskSpaceAndGpsRate) {
    // An unknown path and a null path both answer 0; the root filesystem must give a percentage
    // within 0..100.
    EXPECT_EQ(VMSystem::instance().getUsedSpacePercent("/no/such/path/at/all"), 0.0f);
    EXPECT_EQ(VMSystem::instance().getUsedSpacePercent(nullptr), 0.0f);
    float used = VMSystem::instance().getUsedSpacePercent("/");
    EXPECT_GE(used, 0.0f);
    EXPECT_LE(used, 100.0f);

    testing::internal::CaptureStderr();
    // Both rates are refused with a message and no device is attached, so the GPS stays
    // unavailable and there is no fix.
    VMSystem::instance().attachGPSDevice("/dev/null", 115200);
    VMSystem::instance().attachGPSDevice("/dev/null", 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "void VMSystem::attachGPSDevice(char*, int) GPS baudrate [115200] not supported, ignored.\n"
              "void VMSystem::attachGPSDevice(char*, int) GPS baudrate [0] not supported, ignored.\n");
    EXPECT_FALSE(VMSystem::instance().isGPSAvailable());
    EXPECT_EQ(VMSystem::instance().getGPSFix(), nullptr);
}

}  // namespace
