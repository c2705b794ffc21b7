// A program run on pipes: both outputs read in full, a stop that ends it, a
// program that cannot be started, the signal state the program starts with,
// a wait that the child's end wakes, and the wait where the kernel has no
// process descriptors.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "js/childprocess.h"

namespace {

constexpr int64_t kWatchdogMs = 20000;
constexpr size_t kNoLimit = 64u << 20;

// Kills the child when the test has not finished with it in time, so that a
// hanging collect returns and the test fails with its own message.
class Watchdog {
public:
    Watchdog(pid_t pid, int64_t ms)
        : m_thread([this, pid, ms] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; })) {
                  m_fired = true;
                  kill(pid, SIGKILL);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    bool fired() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_fired;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;  // last: starts once the rest is made
};

// True once this process has reaped the child (it is no child of ours any more).
bool reaped(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// The program the process now runs, as its first argument names it.
std::string program_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text.substr(0, text.find('\0'));
}

// One process writes both outputs, so that the watchdog's kill closes them.
const char* kOutputFirst =
    "import sys\nsys.stdout.write('o\\n' * 100000)\nsys.stdout.flush()\nsys.stderr.write('e\\n' * 150000)\n";
const char* kErrorFirst =
    "import sys\nsys.stderr.write('e\\n' * 150000)\nsys.stderr.flush()\nsys.stdout.write('o\\n' * 100000)\n";

// n bytes of lines holding the one character c.
std::string lines_of(char c, size_t n) {
    std::string s;
    while (s.size() < n) s += s.size() % 2 ? '\n' : c;
    return s;
}

struct OutputCase {
    const char* name;
    const char* script;
    size_t limit;
    size_t outBytes, errBytes;  // what is kept
    bool overflowed;            // more was written than kept
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class ChildProcessOutput : public ::testing::TestWithParam<OutputCase> {};

// Each output is several times a pipe's buffer, written one after the other:
// a reader that waits for one pipe's end before reading the other blocks
// the program on the other pipe.
TEST_P(ChildProcessOutput, BothPipesAreReadInFull) {
    const OutputCase& c = GetParam();
    ChildProcess child(c.limit);
    ASSERT_EQ(child.spawn("/usr/bin/python3", {"-c", c.script}), ChildProcess::Spawn::Started);
    ASSERT_TRUE(child.started());
    pid_t pid = child.pid();
    Watchdog watchdog(pid, kWatchdogMs);
    std::string out = "left over", err = "left over";
    bool stopped = child.collect(StopPredicate(), out, err);
    ASSERT_FALSE(watchdog.fired()) << c.name << ": the program did not end within " << kWatchdogMs << " ms";
    EXPECT_FALSE(stopped);
    EXPECT_EQ(out, lines_of('o', c.outBytes));
    EXPECT_EQ(err, lines_of('e', c.errBytes));
    EXPECT_EQ(child.overflowed(), c.overflowed);
    EXPECT_TRUE(reaped(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ChildProcessOutput,
    ::testing::Values(
        OutputCase{"OutputFirst", kOutputFirst, kNoLimit, 200000, 300000, false},
        OutputCase{"ErrorFirst", kErrorFirst, kNoLimit, 200000, 300000, false},
        // Beyond the limit the output is read and dropped: the program still ends.
        OutputCase{"KeptUpToTheLimit", kOutputFirst, 1001, 1001, 1001, true}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

struct StopCase {
    const char* name;
    const char* path;
    std::vector<std::string> args;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ChildProcessStop : public ::testing::TestWithParam<StopCase> {};

// The stop answers true once the program runs: it is then waited for either
// on its open pipes or, with them closed, in the reap.
TEST_P(ChildProcessStop, StopEndsAProgramThatRunsOnAndReapsIt) {
    const StopCase& c = GetParam();
    ChildProcess child(kNoLimit);
    ASSERT_EQ(child.spawn(c.path, c.args), ChildProcess::Spawn::Started);
    pid_t pid = child.pid();
    Watchdog watchdog(pid, kWatchdogMs);
    int looks = 0;
    StopPredicate stop = [&] {
        looks++;
        return program_of(pid) == "/bin/sleep";
    };
    std::string out, err;
    bool stopped = child.collect(stop, out, err);
    ASSERT_FALSE(watchdog.fired()) << c.name << ": the stop did not end the program within " << kWatchdogMs << " ms";
    EXPECT_TRUE(stopped);
    EXPECT_GT(looks, 0);
    EXPECT_TRUE(reaped(pid)) << "the killed program is left as a zombie";
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ChildProcessStop,
    ::testing::Values(StopCase{"PipesOpen", "/bin/sleep", {"3600"}},
                      StopCase{"PipesClosed", "/bin/sh", {"-c", "exec >&- 2>&-; exec /bin/sleep 3600"}}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

struct StartCase {
    const char* path;
    bool started;
};

// The child exists in every case; only a program that execv can run counts as started.
TEST(ChildProcess, ReportsWhetherTheProgramStarted) {
    const StartCase cases[] = {
        {"/bin/true", true},
        {"/nonexistent/prog", false},
        {"true", false},  // no search of PATH
        {"/tmp", false},  // a directory
    };
    for (const StartCase& c : cases) {
        ChildProcess child(kNoLimit);
        ASSERT_EQ(child.spawn(c.path, {}), ChildProcess::Spawn::Started) << c.path;
        EXPECT_EQ(child.started(), c.started) << c.path;
        pid_t pid = child.pid();
        Watchdog watchdog(pid, kWatchdogMs);
        std::string out, err;
        EXPECT_FALSE(child.collect(StopPredicate(), out, err)) << c.path;
        ASSERT_FALSE(watchdog.fired()) << c.path << ": the child did not end";
        EXPECT_EQ(out, "") << c.path;
        EXPECT_EQ(err, "") << c.path;
        EXPECT_TRUE(reaped(pid)) << c.path;
    }
}

// A child that was never collected does not outlive its object.
TEST(ChildProcess, DestructionEndsAndReapsAnUncollectedChild) {
    pid_t pid;
    {
        ChildProcess child(kNoLimit);
        ASSERT_EQ(child.spawn("/bin/sleep", {"3600"}), ChildProcess::Spawn::Started);
        ASSERT_TRUE(child.started());
        pid = child.pid();
    }
    bool gone = reaped(pid);
    EXPECT_TRUE(gone);
    if (!gone) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// The value of a "Key:" line of a /proc status file ("" when there is none).
std::string status_field(const std::string& path, const std::string& key) {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            std::istringstream rest(line.substr(key.size() + 1));
            std::string value;
            rest >> value;
            return value;
        }
    return "";
}

// The program starts with the signal mask of the thread that started it
// (not with everything blocked, as the start itself runs) and with the
// signals the process ignores still ignored.
TEST(ChildProcess, TheProgramStartsWithTheThreadsMaskAndIgnoredSignals) {
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &before), 0);
    std::string out, err, ignored;
    std::thread t([&] {
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGUSR1);
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        ignored = status_field("/proc/self/status", "SigIgn");
        ChildProcess child(kNoLimit);
        if (child.spawn("/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}) != ChildProcess::Spawn::Started)
            return;
        Watchdog watchdog(child.pid(), kWatchdogMs);
        child.collect(StopPredicate(), out, err);
    });
    t.join();
    sigaction(SIGUSR2, &before, nullptr);
    ASSERT_NE(ignored, "");
    EXPECT_EQ(out, "SigBlk:\t0000000000000200\nSigIgn:\t" + ignored + "\n") << err;
}

// Voluntary context switches of the calling thread so far.
long switches_of_this_thread() {
    return atol(status_field("/proc/thread-self/status", "voluntary_ctxt_switches").c_str());
}

// With nothing to look at between slices, the wait for a program that has
// closed its pipes sleeps until the program ends. A wait that looked for
// the end every 10 ms would wake about 100 times in the program's second.
TEST(ChildProcess, TheEndOfTheChildWakesTheWait) {
    ChildProcess child(kNoLimit);
    ASSERT_EQ(child.spawn("/bin/sh", {"-c", "exec >&- 2>&-; exec /bin/sleep 1"}), ChildProcess::Spawn::Started);
    pid_t pid = child.pid();
    Watchdog watchdog(pid, kWatchdogMs);
    const long before = switches_of_this_thread();
    std::string out, err;
    EXPECT_FALSE(child.collect(StopPredicate(), out, err));
    const long wakes = switches_of_this_thread() - before;
    ASSERT_FALSE(watchdog.fired());
    EXPECT_TRUE(reaped(pid));
    EXPECT_LT(wakes, 20) << "the wait woke " << wakes << " times during the program's second";
}

// Runs `body` on a thread of its own on which pidfd_open answers ENOSYS, as
// on a kernel without process descriptors. False when the thread could not
// be given that filter (body did not run).
bool run_without_process_descriptors(const std::function<void()>& body) {
    bool filtered = false;
    std::thread t([&] {
        struct sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog prog = {static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
        // Both apply to this thread only (and to what it starts).
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            return;
        if (syscall(SYS_pidfd_open, getpid(), 0) >= 0 || errno != ENOSYS) return;
        filtered = true;
        body();
    });
    t.join();
    return filtered;
}

// Without process descriptors the end is looked for in slices: output, the
// wait for a program that closed its pipes, and a stop still work.
TEST(ChildProcess, WorksWithoutProcessDescriptors) {
    const bool ran = run_without_process_descriptors([] {
        {
            ChildProcess child(kNoLimit);
            ASSERT_EQ(child.spawn("/bin/sh", {"-c", "echo hi; echo oops >&2; exec >&- 2>&-; sleep 0.2; echo x"}),
                      ChildProcess::Spawn::Started);
            pid_t pid = child.pid();
            Watchdog watchdog(pid, kWatchdogMs);
            std::string out, err;
            EXPECT_FALSE(child.collect(StopPredicate(), out, err));
            ASSERT_FALSE(watchdog.fired()) << "the program's end was not seen";
            EXPECT_EQ(out, "hi\n");
            EXPECT_EQ(err, "oops\n");
            EXPECT_TRUE(reaped(pid));
        }
        {
            ChildProcess child(kNoLimit);
            ASSERT_EQ(child.spawn("/bin/sh", {"-c", "exec >&- 2>&-; exec /bin/sleep 3600"}),
                      ChildProcess::Spawn::Started);
            pid_t pid = child.pid();
            Watchdog watchdog(pid, kWatchdogMs);
            std::string out, err;
            // Answers true at its third look once the program runs: the
            // looks go on while the end is waited for.
            int looks = 0;
            EXPECT_TRUE(child.collect([&] { return program_of(pid) == "/bin/sleep" && ++looks == 3; }, out, err));
            ASSERT_FALSE(watchdog.fired()) << "the stop did not end the program";
            EXPECT_TRUE(reaped(pid));
        }
    });
    if (!ran) GTEST_SKIP() << "no seccomp filter for this thread";
}

}  // namespace
