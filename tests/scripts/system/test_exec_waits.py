"""System.exec of programs that close their output and error before they
end: the call still waits for them, and a kill of the task ends the wait and
the program. Each run has its own deadline."""
import os
import shutil
import tempfile

import orvtest

DEADLINE = 30

# A program that closes both pipes at once and then runs on; its sleep time
# is unique to this run, so that the check for leftovers sees only ours.
KILLER = r"""
function copies() {
    return System.exec({command: "/bin/sh",
                        args: ["-c", "ps -eo args | grep -c '^/bin/sleep %(secs)s$'"]}).stdout.trim();
}
MBoxCreate("w");
var child = createTask("child.js");
MBoxPopWait("w", 10000);
// The program runs with both pipes closed: the child now waits for its end.
var w = timestamp();
while (copies() == "0" && timestamp() - w < 10000) sleep(10);
var t = timestamp();
System.kill(child);
while (System.ps().length > 1 && timestamp() - t < 10000) sleep(10);
print("child ended=" + (System.ps().length == 1));
print("left=" + copies());
"""

CHILD = r"""
MBoxPost("w", "calling");
System.exec({command: "/bin/sh", args: ["-c", "exec >&- 2>&-; exec /bin/sleep %(secs)s"]});
print("not reached");
"""

# Output written before the pipes close is kept; the call returns when the
# program has ended, not when its pipes closed.
WAITS = r"""
var t = timestamp();
var r = System.exec({command: "/bin/sh", args: ["-c", "echo hi; echo oops >&2; exec >&- 2>&-; sleep 0.3; touch done"]});
print("exec=" + r.exec + " out=" + JSON.stringify(r.stdout) + " err=" + JSON.stringify(r.stderr));
print("ended first=" + System.exec({command: "/bin/sh", args: ["-c", "test -e done && echo yes"]}).stdout.trim());
"""


def run(tmp, files, what):
    for name, text in files.items():
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
    r = orvtest.run_bounded(["-f", "boot.js"], what, cwd=tmp, deadline=DEADLINE)
    assert r.status == 0, (what, r.status, r.out, r.err)
    return r.task_output(), r.err


def main():
    tmp = tempfile.mkdtemp(prefix="orv-exec-wait-")
    try:
        secs = "3600.%d" % os.getpid()
        out, err = run(tmp, {"boot.js": KILLER % {"secs": secs}, "child.js": CHILD % {"secs": secs}},
                       "kill during the wait for a program without output pipes")
        orvtest.expect_lines("(boot:0)> child ended=true\n(boot:0)> left=0\n{{...}}", out)
        assert "not reached" not in out, out

        out, err = run(tmp, {"boot.js": WAITS}, "wait for a program after its pipes closed")
        orvtest.expect_lines('(boot:0)> exec=true out="hi\\n" err="oops\\n"\n(boot:0)> ended first=yes\n{{...}}', out)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
