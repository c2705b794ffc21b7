// The program's standard output, as a command-line filter treats it.
//
// Its lines are flushed as they are made (diag_out). A flush that fails
// because the reader of a pipe or socket has gone ends the program as it
// ends any filter whose reader went away: what is registered with
// onReaderGone() runs (the programs System.exec started are ended), then
// the process ends by SIGPIPE with its default action, whatever the program
// does with SIGPIPE for its sockets. Any other failure (a full disk,
// /dev/full, an I/O error) is told once on standard error; the program goes
// on, and its exit status becomes 1 (failed()).
#pragma once

class StandardOutput {
public:
    // fflush(stdout), then the checks above. Also sees a failure of an
    // earlier write or flush of stdout that nobody checked.
    static void flush();
    // Whether a write to standard output has failed (other than by its
    // reader's end, which ends the process).
    static bool failed();
    // What runs just before the process ends for its reader's end. Must be
    // async-signal-safe and may run on any thread. Once, before any task.
    static void onReaderGone(void (*end)());
};
