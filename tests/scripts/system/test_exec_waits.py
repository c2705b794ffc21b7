"""System.exec of programs that close their output and error before they
end: the call still waits for them, and a kill of the task ends the wait and
the program, with what the program started. Each run has its own deadline."""
import os
import signal
import subprocess

import orvtest

# How many copies of our sleep run; its time is unique to this run, so that
# the count sees only ours.
COPIES = r"""
function copies() {
    return System.exec({command: "/bin/sh",
                        args: ["-c", "ps -eo args | grep -c '^/bin/sleep %(secs)s$'"]}).stdout.trim();
}
"""

# A program that closes both pipes at once and then runs on.
CALL = 'System.exec({command: "/bin/sh", args: ["-c", "exec >&- 2>&-; exec /bin/sleep %(secs)s"]});'

# Output written before the pipes close is kept; the call returns when the
# program has ended, not when its pipes closed.
WAITS = r"""
var r = System.exec({command: "/bin/sh", args: ["-c", "echo hi; echo oops >&2; exec >&- 2>&-; sleep 0.3; touch done"]});
print("exec=" + r.exec + " out=" + JSON.stringify(r.stdout) + " err=" + JSON.stringify(r.stderr));
print("ended first=" + System.exec({command: "/bin/sh", args: ["-c", "test -e done && echo yes"]}).stdout.trim());
"""


def kill_while_waiting(tmp):
    secs = {"secs": "3600.%d" % os.getpid()}
    # The kill comes once the program runs with both pipes closed: the child
    # then waits for its end.
    r = orvtest.kill_child(tmp, CALL % secs, "kill during the wait for a program without output pipes",
                           ready='copies() != "0"', helpers=COPIES % secs, after='print("left=" + copies());')
    assert "left=0" in r.lines("boot:0"), r.dump()


# A shell whose program runs on: the kill ends the shell and the program it
# started, which is in its group.
SHELL_CALL = 'System.exec({command: "/bin/sh", args: ["-c", "/bin/sleep %(secs)s; echo done"]});'

# The kill's signal reaches a process that is not the child a moment later
# (one the signal missed would run for an hour).
LEFT_AFTER = """
var t = timestamp();
while (copies() != "0" && timestamp() - t < 20000) sleep(20);
print("left=" + copies());
"""


def kill_ends_what_the_program_started(tmp):
    secs = {"secs": "3601.%d" % os.getpid()}
    r = orvtest.kill_child(tmp, SHELL_CALL % secs, "kill during a shell that runs a program",
                           ready='copies() != "0"', helpers=COPIES % secs, after=LEFT_AFTER)
    assert "left=0" in r.lines("boot:0"), r.dump()


def copies_of(args):
    """How many processes run with exactly these arguments."""
    ps = subprocess.run(["ps", "-eo", "args"], stdout=subprocess.PIPE, check=True).stdout.decode()
    return sum(1 for line in ps.split("\n") if line.strip() == args)


def program_ends_with_the_process(tmp):
    # The program is in a process group of its own, which a Ctrl-C at the
    # terminal does not reach: it ends when the process does.
    args = "/bin/sleep 3602.%d" % os.getpid()
    with open(os.path.join(tmp, "boot.js"), "w") as f:
        f.write('System.exec({command: "/bin/sleep", args: ["%s"]});' % args.split()[1])
    # SIGINT as at a terminal, also when the test runs in the background (whose
    # programs start with SIGINT ignored).
    p = subprocess.Popen([orvtest.binary(), "-f", "boot.js"], cwd=tmp, env=orvtest.environment(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    # The bounds tell what ends from what never does (the sleep runs for an
    # hour), in the slowest build on a loaded machine.
    try:
        assert orvtest.wait_until(lambda: copies_of(args) == 1, 30), "the program did not start (within 30 s)"
        p.send_signal(signal.SIGINT)
        try:
            p.wait(60)
        except subprocess.TimeoutExpired:
            raise AssertionError("the process did not end within 60 s of its SIGINT")
        assert orvtest.wait_until(lambda: copies_of(args) == 0, 20), "the program outlived the process"
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def wait_after_the_pipes_closed(tmp):
    r = orvtest.run_files(tmp, {"boot.js": WAITS}, "wait for a program after its pipes closed", deadline=30)
    orvtest.expect_lines('(boot:0)> exec=true out="hi\\n" err="oops\\n"\n(boot:0)> ended first=yes\n{{...}}',
                         r.task_output())


if __name__ == "__main__":
    orvtest.run_cases([kill_while_waiting, kill_ends_what_the_program_started, program_ends_with_the_process,
                       wait_after_the_pipes_closed], prefix="orv-exec-wait-")
