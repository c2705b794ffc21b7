#include "plugins/loaderwatch.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace plugin_loader {

namespace {

// The signal that ends a loader's open that waits, and whether its handler
// is ours: a handler that does nothing, without SA_RESTART, so that the open
// it interrupts fails with EINTR. A signal someone else handles is left alone.
const int kWakeSignal = SIGRTMAX - 1;
void ignore_wake(int) {}
bool wakeInstalled() {
    static const bool installed = [] {
        struct sigaction now {};
        if (::sigaction(kWakeSignal, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) ||
            now.sa_handler != SIG_DFL)
            return false;
        struct sigaction sa {};
        sa.sa_handler = ignore_wake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        return ::sigaction(kWakeSignal, &sa, nullptr) == 0;
    }();
    return installed;
}

// How long a load runs before it is first looked at, and between looks.
constexpr auto kLookInterval = std::chrono::milliseconds(20);
// Looks in a row that find the thread waiting in an open of a name that is a
// regular file again (the FIFO it waits in was replaced since): an open of a
// regular file does not wait so for a second.
constexpr int kLongWait = 50;

// Whether the thread `tid` sleeps in an open for reading (the loader opens
// every file so), and the name it gave the open.
bool waitsInOpen(pid_t tid, std::string* name) {
    char task[64];
    snprintf(task, sizeof(task), "/proc/self/task/%d/", static_cast<int>(tid));
    char state = 0;
    if (FILE* f = ::fopen((std::string(task) + "stat").c_str(), "re")) {
        // The state follows the name in parentheses, which may hold any byte.
        char text[512];
        const size_t n = ::fread(text, 1, sizeof(text) - 1, f);
        ::fclose(f);
        text[n] = 0;
        if (const char* close = ::strrchr(text, ')')) {
            if (close[1] == ' ') state = close[2];
        }
    }
    if (state != 'S') return false;
    long number = -1;
    unsigned long args[3] = {0, 0, 0};
    if (FILE* f = ::fopen((std::string(task) + "syscall").c_str(), "re")) {
        if (fscanf(f, "%ld %lx %lx %lx", &number, &args[0], &args[1], &args[2]) != 4) number = -1;
        ::fclose(f);
    }
    unsigned long at = 0, flags = 0;
    if (number == SYS_openat) {
        at = args[1];
        flags = args[2];
#ifdef SYS_open
    } else if (number == SYS_open) {
        at = args[0];
        flags = args[1];
#endif
    } else {
        return false;
    }
    if ((flags & O_ACCMODE) != O_RDONLY || !at) return false;
    // Read through the process's memory file: an address that is no longer
    // mapped fails the read, not the process.
    std::vector<char> given(PATH_MAX + 1, 0);
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return false;
    const ssize_t got = ::pread(mem, given.data(), PATH_MAX, static_cast<off_t>(at));
    ::close(mem);
    if (got <= 0 || !memchr(given.data(), 0, static_cast<size_t>(got))) return false;
    *name = given.data();
    return true;
}

}  // namespace

// The thread and the loads it watches.
class LoaderWatchThread {
public:
    static LoaderWatchThread& instance() {
        // Never destroyed: loads may run while the process exits.
        static LoaderWatchThread* watch = new LoaderWatchThread();
        return *watch;
    }

    bool add(LoaderWatch* load) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_started) {
            try {
                std::thread([this] { run(); }).detach();
                m_started = true;
            } catch (...) {
                return false;
            }
        }
        load->m_nextLook = std::chrono::steady_clock::now() + kLookInterval;
        m_loads.push_back(load);
        // The thread sleeps without a deadline only while it watches nothing.
        if (m_idle) m_changed.notify_one();
        return true;
    }

    // Answers whether a signal was sent to the load's thread.
    bool remove(LoaderWatch* load) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (size_t i = 0; i < m_loads.size(); i++) {
            if (m_loads[i] != load) continue;
            m_loads[i] = m_loads.back();
            m_loads.pop_back();
            break;
        }
        return load->m_interrupted;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            if (m_loads.empty()) {
                m_idle = true;
                m_changed.wait(lock, [this] { return !m_loads.empty(); });
                m_idle = false;
                continue;
            }
            auto next = m_loads.front()->m_nextLook;
            for (LoaderWatch* load : m_loads) next = std::min(next, load->m_nextLook);
            if (m_changed.wait_until(lock, next) == std::cv_status::no_timeout) continue;
            const auto now = std::chrono::steady_clock::now();
            // Decided and sent under the lock a load's end is told under: no
            // signal reaches a thread once its load has ended.
            for (LoaderWatch* load : m_loads) {
                // A load interrupted is looked at again: the signal may have
                // come just as the open ended.
                if (load->m_nextLook > now) continue;
                load->m_nextLook = now + kLookInterval;
                std::string name;
                if (!waitsInOpen(load->m_tid, &name)) {
                    load->m_waits = 0;
                    continue;
                }
                struct stat st;
                const bool regular = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
                if (regular && ++load->m_waits < kLongWait) continue;
                load->m_interrupted = true;
                load->m_name = name;
                ::pthread_kill(load->m_thread, kWakeSignal);
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<LoaderWatch*> m_loads;
    bool m_started = false;
    bool m_idle = false;
};

LoaderWatch::LoaderWatch() : m_tid(static_cast<pid_t>(::syscall(SYS_gettid))), m_thread(::pthread_self()) {
    if (!wakeInstalled()) return;
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, kWakeSignal);
    m_unblocked = ::pthread_sigmask(SIG_UNBLOCK, &wake, &m_mask) == 0;
    if (m_unblocked) m_registered = LoaderWatchThread::instance().add(this);
}

LoaderWatch::~LoaderWatch() { finish(); }

void LoaderWatch::finish() {
    const bool sent = m_registered && LoaderWatchThread::instance().remove(this);
    m_registered = false;
    if (!m_unblocked) return;
    m_unblocked = false;
    ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    if (!sent || !sigismember(&m_mask, kWakeSignal)) return;
    // A signal sent as the open ended and still pending under the mask the
    // thread had is taken here, not in a later call of the thread.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, kWakeSignal);
    const struct timespec none = {0, 0};
    ::sigtimedwait(&wake, nullptr, &none);
}

}  // namespace plugin_loader
