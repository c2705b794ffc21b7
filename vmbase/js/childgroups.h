// The process groups of the programs that System.exec runs, while they run.
//
// Each such program leads a group of its own and asked for SIGKILL at its
// parent's death, so it ends with this process whatever the end; what it
// started would live on. The groups are therefore ended with the program:
// at its normal end and at exit(), and on SIGINT, SIGTERM, SIGHUP and
// SIGQUIT, whose handlers end the groups and then let the signal end the
// program as it would have (its exit status stays the signal's). The same
// ends remove the temporary files of the saves in progress.
#pragma once
#include <sys/types.h>

class ChildGroups {
public:
    // A place for one group, reserved before its leader starts (null when no
    // memory is left). The leader writes its own id into it before it starts
    // its program, then looks at endingFlag(): so no end of the program
    // misses a group that could have started anything.
    static pid_t* reserve();
    // Gives the place back before the leader is reaped. False when the
    // program's end took the group first: it is being ended, and its leader
    // is left to the end of the process (not reaped, its id still names the
    // group).
    static bool release(pid_t* slot);
    // Non-zero once the program's end began: a leader must not start its
    // program then.
    static const volatile int* endingFlag();
    // Ends every group filed now with SIGKILL. Async-signal-safe.
    static void endAll();
    // Installs the ends above: the handlers of SIGINT, SIGTERM, SIGHUP and
    // SIGQUIT (a signal that is ignored or has a handler already stays so)
    // and the end at exit. Once, before any task.
    static void endWithProgram();

    // What a reserved place holds before its leader wrote its id.
    static constexpr pid_t kReserved = -1;
};
