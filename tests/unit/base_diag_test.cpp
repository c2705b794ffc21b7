// Diagnostic lines reach their stream at once: a reader of a pipe sees a line
// without the program printing anything more or ending.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/diag.h"

namespace {

// Puts the write end of a pipe in place of a standard stream's descriptor and
// puts the stream's own descriptor back at the end.
class StreamCapture {
public:
    StreamCapture(FILE* stream) : m_stream(stream), m_fd(fileno(stream)) {
        fflush(m_stream);
        if (pipe(m_pipe) != 0) return;
        m_saved = dup(m_fd);
        dup2(m_pipe[1], m_fd);
    }
    ~StreamCapture() {
        fflush(m_stream);
        if (m_saved >= 0) {
            dup2(m_saved, m_fd);
            close(m_saved);
        }
        if (m_pipe[0] >= 0) close(m_pipe[0]);
        if (m_pipe[1] >= 0) close(m_pipe[1]);
    }
    bool ok() const { return m_saved >= 0; }

    // What arrives in the pipe until `want` is seen or the time runs out.
    std::string readUntil(const std::string& want, int64_t ms) {
        std::string got;
        int64_t end = steadyMs() + ms;
        while (got.find(want) == std::string::npos) {
            int64_t left = end - steadyMs();
            if (left <= 0) break;
            pollfd p{m_pipe[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[256];
            ssize_t n = read(m_pipe[0], buf, sizeof(buf));
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    FILE* m_stream;
    int m_fd;
    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
};

}  // namespace

TEST(Diag, LinesAreFlushedAtOnce) {
    // Without a newline at the end neither line nor full buffering would pass
    // the text on: only the flush does.
    struct Case {
        FILE* stream;
        void (*print)(const char*, int);
    };
    const Case cases[] = {
        {stdout, [](const char* word, int n) { diag_out("%s %d", word, n); }},
        {stderr, [](const char* word, int n) { diag_err("%s %d", word, n); }},
    };
    for (const Case& c : cases) {
        std::string got;
        {
            StreamCapture capture(c.stream);
            ASSERT_TRUE(capture.ok());
            c.print("diag line", 42);
            got = capture.readUntil("diag line 42", 2000);
        }
        EXPECT_NE(got.find("diag line 42"), std::string::npos)
            << (c.stream == stdout ? "stdout" : "stderr") << " gave \"" << got << "\"";
    }
}
