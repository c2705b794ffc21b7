"""The end of the program by SIGINT, SIGTERM, SIGHUP or SIGQUIT while
System.exec runs a shell that started a program of its own: the program ends
with the signal's status, and what the shell started ends with it (it lived on
under PID 1)."""
import os
import resource
import signal
import subprocess

import orvtest

# Far beyond what the slowest build takes to start the shell, and to end.
START_S = 60
END_S = 60

SCRIPT = r"""
print("exec ", JSON.stringify(System.exec({command: "/bin/sh",
    args: ["-c", "sleep 3600 & echo $! > grandchild.pid; wait"]})));
"""


def ends_with_signal(sig):
    def case(tmp):
        orvtest.write_files(tmp, {"boot.js": SCRIPT})
        pidfile = os.path.join(tmp, "grandchild.pid")
        def start():
            # The signal at its default action, whatever the runner left it
            # at; SIGQUIT's core file is not written.
            signal.signal(sig, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        p = subprocess.Popen([orvtest.binary(), "-f", "boot.js"], cwd=tmp, env=orvtest.environment(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=start)
        grandchild = None
        try:
            assert orvtest.wait_until(lambda: os.path.exists(pidfile) and open(pidfile).read().strip(), START_S), \
                "the shell never started its program"
            grandchild = int(open(pidfile).read())
            p.send_signal(sig)
            try:
                out, err = p.communicate(timeout=END_S)
            except subprocess.TimeoutExpired:
                raise AssertionError("the program did not end within %d s of %s" % (END_S, sig.name))
            assert p.returncode == -sig, "status %r after %s\n%s" % (p.returncode, sig.name, err.decode())
            assert orvtest.wait_until(lambda: orvtest.process_gone(grandchild), END_S), \
                "what the shell started outlived the program's end by %s" % sig.name
        finally:
            orvtest.end_left_behind(p, grandchild)
    case.__name__ = "ends_with_" + sig.name
    return case


if __name__ == "__main__":
    orvtest.run_cases([ends_with_signal(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP,
                                                          signal.SIGQUIT)], prefix="orv-exec-signal-")
