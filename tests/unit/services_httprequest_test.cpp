// http_request against a one-shot HTTP server on 127.0.0.1 that records the
// request it got and sends a canned answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "services/httprequest.h"
#include "testsupport.h"

namespace {

// Accepts one connection, reads the request head and its body (by
// Content-Length), answers `response` and closes.
class OneShotServer {
public:
    // The server thread starts in the constructor body, after every member, including the listener
    // it accepts on, has been constructed.
    explicit OneShotServer(std::string response) : m_response(std::move(response)) {
        m_thread = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        // Shutting the listening socket down makes a pending accept return when no client ever
        // connected, so the join cannot wait forever.
        shutdown(m_listener.fd(), SHUT_RDWR);
        m_thread.join();
    }
    std::string url(const char* path = "/x") const {
        return "http://127.0.0.1:" + std::to_string(m_listener.port()) + path;
    }
    const std::string& request() const { return m_request; }

private:
    void serve() {
        int fd = accept(m_listener.fd(), nullptr, nullptr);
        if (fd < 0) return;
        char buf[4096];
        // Stays npos until the request head is complete; then holds the total size of head plus
        // body.
        size_t want = std::string::npos;
        while (true) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            m_request.append(buf, static_cast<size_t>(n));
            size_t head = m_request.find("\r\n\r\n");
            if (head == std::string::npos) continue;
            if (want == std::string::npos) {
                size_t cl = m_request.find("Content-Length: ");
                // The expected size is the head up to and including the blank line plus the
                // Content-Length value, when that header lies inside the head: a head whose blank
                // line starts at offset 96 with Content-Length: 7 gives 96 + 4 + 7 = 107 bytes.
                want = head + 4 + (cl != std::string::npos && cl < head ? std::stoul(m_request.substr(cl + 16)) : 0);
            }
            // Reading stops once the whole request is in, because the client keeps its connection
            // open while it waits for the answer, so recv would never return 0.
            if (m_request.size() >= want) break;
        }
        size_t off = 0;
        while (off < m_response.size()) {
            // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE in the test
            // process; a failed send just ends the answer.
            ssize_t n = send(fd, m_response.data() + off, m_response.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        close(fd);
    }

    LoopbackListener m_listener;
    std::string m_response;
    std::string m_request;
    std::thread m_thread;
};

// A complete response with a matching Content-Length and Connection: close, so the body's end is
// known from either.
std::string answer(const char* status, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

TEST(HttpRequest, BinaryBodyKeepsEveryByteAndEndsInZero) {
    // Six bytes including an embedded zero and 0xff; length starts at 99 so the test sees it
    // overwritten with 6.
    const std::string body("ab\0cd\xff", 6);
    size_t length = 99;
    std::string request;
    char* got = nullptr;
    // The server lives only inside the deadline block; its destructor joins its thread there, so a
    // hang is caught by the 20 s limit.
    withinDeadline(20, "http_request", [&] {
        OneShotServer server(answer("200 OK", body));
        got = http_request(server.url().c_str(), nullptr, &length);
        request = server.request();
    });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(length, body.size());
    EXPECT_EQ(std::string(got, length), body);
    // The answer carries one extra zero after its length bytes, so a text body can be used as a C
    // string.
    EXPECT_EQ(got[length], '\0');
    free(got);
    EXPECT_EQ(request.compare(0, 6, "GET /x"), 0) << request;
    EXPECT_NE(request.find("User-Agent: Pellmote 1.0\r\n"), std::string::npos) << request;
}

TEST(HttpRequest, PostFieldsMakeAPost) {
    std::string request;
    char* got = nullptr;
    withinDeadline(20, "http_request", [&] {
        OneShotServer server(answer("200 OK", "ok"));
        got = http_request(server.url().c_str(), "a=1&b=2");
        request = server.request();
    });
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "ok");
    free(got);
    EXPECT_EQ(request.compare(0, 7, "POST /x"), 0) << request;
    EXPECT_EQ(request.substr(request.size() - 7), "a=1&b=2");
}

// A body of 262143 bytes is refused while 262142 in the next test is accepted, which pins the size
// limit between the two.
TEST(HttpRequest, RefusedAnswers) {
    struct Case {
        const char* what;
        std::string response;
    } cases[] = {
        {"404", answer("404 Not Found", "missing")},
        {"redirect not followed", "HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n"},
        {"body past the limit", answer("200 OK", std::string(262143, 'x'))},
    };
    for (const Case& c : cases) {
        // The sentinel 1 tells an unassigned result from nullptr; it is never passed to free.
        char* got = reinterpret_cast<char*>(1);
        withinDeadline(20, c.what, [&] {
            OneShotServer server(c.response);
            got = http_request(server.url().c_str(), nullptr);
        });
        EXPECT_EQ(got, nullptr) << c.what;
        free(got == reinterpret_cast<char*>(1) ? nullptr : got);
    }
}

TEST(HttpRequest, LargestBodyIsAccepted) {
    const std::string body(262142, 'y');
    size_t length = 0;
    char* got = nullptr;
    withinDeadline(20, "http_request", [&] {
        OneShotServer server(answer("200 OK", body));
        got = http_request(server.url().c_str(), nullptr, &length);
    });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(length, body.size());
    free(got);
}

TEST(HttpRequest, SilentServerTimesOut) {
    LoopbackListener silent;  // takes the connection, never answers
    char* got = reinterpret_cast<char*>(1);
    const int64_t start = steadyMs();
    withinDeadline(20, "http_request of a silent server", [&] {
        got = http_request(("http://127.0.0.1:" + std::to_string(silent.port()) + "/").c_str(), nullptr);
    });
    EXPECT_EQ(got, nullptr);
    // The silent server makes http_request give up with nullptr, and only after at least 1.9 s.
    EXPECT_GE(steadyMs() - start, 1900);
}
