#include "js/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/clock.h"

namespace {

// Child side, between fork and execv: async-signal-safe calls only.
void move_fd(int from, int to) {
    if (from == to) {
        fcntl(to, F_SETFD, 0);
    } else {
        dup2(from, to);
    }
}

// An empty predicate never stops.
bool stop_now(const StopPredicate& stop) { return stop && stop(); }

// The longest wait for output between two looks at the stop test.
constexpr int kStopLookMs = 10;

}  // namespace

void ChildProcess::Fd::reset() {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool ChildProcess::Pipe::open() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    r.fd = p[0];
    w.fd = p[1];
    return true;
}

ChildProcess::~ChildProcess() {
    m_out.r.reset();
    m_err.r.reset();
    if (m_unreaped) {
        killGroup();
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

ChildProcess::Spawn ChildProcess::spawn(const std::string& path, const std::vector<std::string>& args) {
    // Everything the child needs is built before fork.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // All ends are close-on-exec, so programs that other threads start at the
    // same time do not inherit them.
    if (!m_in.open() || !m_out.open() || !m_err.open() || !m_report.open()) {
        m_error = errno;
        return Spawn::NoPipes;
    }
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return Spawn::NoFork;
    if (pid == 0) {
        // A group of its own, so that an end of the program ends what it
        // started too. Out of the terminal's group, a Ctrl-C no longer reaches
        // it: it ends when this process dies instead.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        move_fd(m_in.r.fd, 0);
        move_fd(m_out.w.fd, 1);
        move_fd(m_err.w.fd, 2);
        execv(argv[0], argv.data());
        int e = errno;
        ssize_t w = write(m_report.w.fd, &e, sizeof(e));
        (void)w;
        _exit(127);
    }
    m_pid = pid;
    m_unreaped = true;
    // Also here, so that the group exists whichever side comes first (once the
    // child has started its program this fails, the child having done it).
    setpgid(pid, pid);
    m_in.r.reset();
    m_out.w.reset();
    m_err.w.reset();
    m_report.w.reset();
    // Nothing is written: the program reads end-of-file at once.
    m_in.w.reset();

    // The report pipe ends at the child's exec (nothing read) or carries the
    // errno of a failed execv.
    int e = 0;
    ssize_t n;
    do {
        n = read(m_report.r.fd, &e, sizeof(e));
    } while (n < 0 && errno == EINTR);
    m_started = n != static_cast<ssize_t>(sizeof(e));
    m_report.r.reset();
    return Spawn::Started;
}

// Reads what is there (1024 bytes at most); closes the pipe at its end or on an error.
void ChildProcess::drainOnce(Fd& fd, std::string& text) {
    char buf[1024];
    ssize_t n = read(fd.fd, buf, sizeof(buf));
    if (n > 0) {
        size_t room = m_maxOutput - text.size();
        text.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
    }
}

bool ChildProcess::collect(const StopPredicate& stop, std::string& out, std::string& err) {
    out.clear();
    err.clear();
    bool cancelled = false;
    while (m_out.r.fd >= 0 || m_err.r.fd >= 0) {
        struct pollfd fds[2];
        nfds_t nf = 0;
        int outIdx = -1, errIdx = -1;
        if (m_out.r.fd >= 0) {
            fds[nf] = {m_out.r.fd, POLLIN, 0};
            outIdx = static_cast<int>(nf++);
        }
        if (m_err.r.fd >= 0) {
            fds[nf] = {m_err.r.fd, POLLIN, 0};
            errIdx = static_cast<int>(nf++);
        }
        int rc = poll(fds, nf, kStopLookMs);
        if (stop_now(stop)) {
            cancelled = true;
            break;
        }
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (outIdx >= 0 && fds[outIdx].revents) drainOnce(m_out.r, out);
        if (errIdx >= 0 && fds[errIdx].revents) drainOnce(m_err.r, err);
    }
    m_out.r.reset();
    m_err.r.reset();
    return reap(stop, cancelled);
}

// Ends the child's process group: the child and whatever it started that
// stayed in its group. Only while the child is not reaped, so that its id
// still names the group.
void ChildProcess::killGroup() {
    if (kill(-m_pid, SIGKILL) != 0) kill(m_pid, SIGKILL);
}

// Waits for the child's end in slices that look at `stop`: a stop (also one
// that came before) ends the child and its group. True when the child was killed.
bool ChildProcess::reap(const StopPredicate& stop, bool killed) {
    if (!m_unreaped) return killed;
    if (killed) killGroup();
    // A program that ends with its pipes is mostly reaped at the first or
    // second look; one that runs on is looked at every 10 ms.
    int64_t sliceMs = 1;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || (r < 0 && errno != EINTR)) {
            m_unreaped = false;
            return killed;
        }
        if (r == 0) {
            if (!killed && stop_now(stop)) {
                killGroup();
                killed = true;
                continue;
            }
            sleepMs(sliceMs);
            if (sliceMs < 10) sliceMs = 10;
        }
    }
}
