// Helpers shared by the unit tests: bounded waits, a watchdog for calls that
// may hang, names unique in the process, and temporary folders.
#pragma once
#include <dirent.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/clock.h"
#include "sampledata/samplememory.h"

// Polls the condition until it holds or `ms` have passed; answers whether it
// held. Tests wait on what they can observe, never for a fixed time. The
// bound tells a condition that comes from one that never does: far beyond
// what the slowest build takes on a loaded machine, as a wait that holds
// ends as soon as it does.
inline bool waitUntil(const std::function<bool()>& pred, int64_t ms = 20000) {
    const int64_t end = steadyMs() + ms;
    while (steadyMs() < end) {
        if (pred()) return true;
        sleepMs(1);
    }
    return pred();
}

// Runs the body on a thread of its own and waits for it. A body that has not
// returned within `seconds` hangs: the test program ends at once with the
// message, since a thread stuck in a wait can be neither joined nor left.
inline void withinDeadline(int seconds, const char* what, const std::function<void()>& body) {
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<Done>();
    std::thread t([state, body] {
        body();
        std::lock_guard<std::mutex> lock(state->m);
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->m);
    if (!state->cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return state->done; })) {
        fprintf(stderr, "HANG: %s did not end within %d s\n", what, seconds);
        fflush(stderr);
        _exit(1);
    }
    lock.unlock();
    t.join();
}

// The base with a suffix not used before in this process. Queues, mailboxes,
// maps, radios and hubs are registered for the whole process, and the tests
// may run several times in one (--gtest_repeat): each run takes new names.
inline std::string uniqueName(const std::string& base) {
    static std::atomic<int> counter{0};
    return base + "-" + std::to_string(++counter);
}

// The whole content of a file ("" when it cannot be read).
inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The ids of the process's threads at this moment. Two threads live for the
// whole process once something first calls for them: a sanitizer's own,
// started at the process's first thread start, and the sample memory's
// sweeper, started when a sample buffer is first kept for reuse. Both are
// started before the first look. The allocator's background threads
// (jemalloc's, which give freed pages back) start whenever an arena first
// needs one: they are not counted.
inline std::set<int> processThreads() {
    static const bool primed = [] {
        std::thread([] {}).join();
        free_sample_buffer(alloc_sample_buffer(1u << 20));
        return true;
    }();
    (void)primed;
    std::set<int> tids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' &&
                readFile(std::string("/proc/self/task/") + e->d_name + "/comm") != "jemalloc_bg_thd\n")
                tids.insert(atoi(e->d_name));
        closedir(d);
    }
    return tids;
}

// A new folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orv-test-XXXXXX").string();
        if (mkdtemp(&tmpl[0])) m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    // The path of a name inside the folder.
    std::string path(const std::string& rel) const { return m_path + "/" + rel; }
    // Writes the text into the named file, making its folders; answers its path.
    std::string write(const std::string& rel, const std::string& text) const {
        const std::string full = path(rel);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
        std::ofstream(full, std::ios::binary) << text;
        return full;
    }
    std::string read(const std::string& rel) const { return readFile(path(rel)); }

private:
    std::string m_path;
};

// A TCP socket listening on 127.0.0.1 at a port the system chose. Nothing
// accepts on its own: as it is, a peer that takes connections (they queue up
// to the backlog) and never answers.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 4) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof(a);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(m_fd, backlog) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackListener() {
        if (m_fd >= 0) close(m_fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return m_fd; }
    // 0 when the socket could not be set up.
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};
