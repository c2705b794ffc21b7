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
    // True when an output held more than maxOutput bytes (after collect).
    bool overflowed() const { return m_overflowed; }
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
    // Waits for the child's end (or only looks, without `block`) without
    // reaping it; once it ended, gives its group's place back and reaps it.
    // 1 when it ended, 0 while it runs, -1 when a signal interrupted the wait.
    int waitEnd(bool block);
    // Reaps the child that ended, unless the program's end took its group.
    void finish();

    size_t m_maxOutput;
    Pipe m_in, m_out, m_err;
    // Readable once the child has ended; -1 where the kernel has no process
    // descriptors (the end is then looked for in slices).
    Fd m_pidfd;
    bool m_ended = false;  // the child is known to have ended (not yet reaped)
    pid_t m_pid = -1;
    bool m_unreaped = false;  // a child runs or has ended without being reaped
    pid_t* m_group = nullptr;  // the place of the child's group among those the program's end ends
    bool m_started = false;
    bool m_overflowed = false;
    int m_error = 0;
};
