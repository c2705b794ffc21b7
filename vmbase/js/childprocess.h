// A program run with its standard input, output and error on pipes.
//
// The child is started without a copy of this process: it shares the
// process's memory (the calling thread waits) until it has started its
// program, so that the start costs the same however much memory the process
// holds, and the process's own writes afterwards do not fault its pages
// again as they would after a fork. The end of the child wakes the wait for it
// through a process descriptor, where the kernel has them.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/stoppredicate.h"

class ChildProcess {
public:
    enum class Spawn {
        Started,  // a child runs (whether its program could be started says started())
        NoPipes,  // the pipes could not be made: error() holds the errno
        NoFork,   // the pipes were made, the child could not be made
    };

    // Keeps at most maxOutput bytes of each output; the rest is read and dropped.
    explicit ChildProcess(size_t maxOutput) : m_maxOutput(maxOutput) {}
    // Closes what is still open; a child not yet reaped is killed (with its
    // group) and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program at `path` (no search of PATH) with `args` after the
    // path; the program runs in the process's current directory and reads
    // end-of-file on its standard input at once. Returns once the child has
    // started its program or failed to.
    Spawn spawn(const std::string& path, const std::vector<std::string>& args);
    // The errno of a failed pipe, after Spawn::NoPipes.
    int error() const { return m_error; }
    // True when the child's execv succeeded.
    bool started() const { return m_started; }
    // The child's process id (-1 before a child was started); kept after it is reaped.
    pid_t pid() const { return m_pid; }

    // Reads both outputs to their ends, then reaps the child. `stop` is looked
    // at while it runs: once it answers true the child is killed with its
    // process group (the child leads a group of its own) and reaped.
    // Answers true when `stop` ended the child.
    bool collect(const StopPredicate& stop, std::string& out, std::string& err);

private:
    // A descriptor closed exactly once, also when a script error is thrown.
    struct Fd {
        int fd = -1;
        ~Fd() { reset(); }
        void reset();
    };
    struct Pipe {
        Fd r, w;
        bool open();
    };

    void drainOnce(Fd& fd, std::string& text);
    void killGroup();
    bool reap(const StopPredicate& stop, bool killed);

    size_t m_maxOutput;
    Pipe m_in, m_out, m_err;
    // Readable once the child has ended; -1 where the kernel has no process
    // descriptors (the end is then looked for in slices).
    Fd m_pidfd;
    bool m_ended = false;  // the child is known to have ended (not yet reaped)
    pid_t m_pid = -1;
    bool m_unreaped = false;  // a child runs or has ended without being reaped
    bool m_started = false;
    int m_error = 0;
};
