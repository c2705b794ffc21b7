#!/usr/bin/python3
"""The program's own streams, as a supervisor or a shell leaves them.

- Started with standard input, output or error closed (`<&-`, `>&-`, `2>&-`,
  all three), no printed line and no error line reaches a file the program
  writes: a queue recording of 2,000 samples, made while the script prints
  and fails to load scripts, holds exactly its samples.
- Standard output into a pipe whose reader goes (`| head -1`, and a reader
  that goes once a System.exec child has started a program of its own): the
  program ends as a filter does, by SIGPIPE, within a bound, and what the
  child started ends with it (it lived on under PID 1).
- Standard output on /dev/full, or open for reading only: the script runs to
  its end, one line on standard error tells the failure (once, however many
  lines were lost), and the exit status is 1; also for the usage text."""
import os
import signal
import subprocess

import numpy as np

import orvtest

SAMPLES = 2000

# Each loop prints lines and provokes the loader's error line; the recording
# is written meanwhile.
RECORDER = r"""
var q = Queues.create("rec");
print("writer " + q.writeToFile("rec.cf32"));
function noise() {
    for (var k = 0; k < 20; k++) {
        print("line " + k);
        try { load("missing.js"); } catch (e) {}
    }
}
noise();
var d = new IQData("b");
var v = new Float32Array(2 * %(n)d);
for (var i = 0; i < v.length; i++) v[i] = i + 0.5;
d.setLength(%(n)d);
d.setSampleRate(48000);
d.setSamples(0, v);
q.enqueue(d);
noise();
var end = timestamp() + 60000;
while (IO.getfsize("rec.cf32") < 8 * %(n)d && timestamp() < end) sleep(10);
noise();
""" % {"n": SAMPLES}


def closed_streams(name, redirect):
    def case(tmp):
        orvtest.write_files(tmp, {"boot.js": RECORDER})
        # The shell closes the streams as a supervisor's script does.
        p = subprocess.run(["/bin/sh", "-c", 'exec "$0" -f boot.js ' + redirect, orvtest.binary()], cwd=tmp,
                           env=orvtest.environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=120)
        assert p.returncode == 0, "%s: exit status %d" % (name, p.returncode)
        data = open(os.path.join(tmp, "rec.cf32"), "rb").read()
        expected = (np.arange(2 * SAMPLES, dtype=np.float32) + 0.5).tobytes()
        assert data == expected, "%s: the recording holds %d bytes, %d of them samples; the rest: %r" % (
            name, len(data), SAMPLES * 8, data.replace(expected, b"")[:300])
    case.__name__ = "closed_" + name
    return case


# Far beyond what the slowest build takes, and far below the printing loop's
# own end (5 minutes), which the program must not wait for.
END_S = 60
PRINTER = r"""
var end = timestamp() + 300000;
for (var k = 0; timestamp() < end; k++) { print("line " + k); sleep(1); }
"""
# A task runs a shell that starts a program of its own; the boot task prints
# once that program has started.
WITH_CHILD = r"""
createTask("child.js");
var end = timestamp() + 300000;
while (IO.getfsize("grandchild.pid") <= 0 && timestamp() < end) sleep(10);
for (var k = 0; timestamp() < end; k++) { print("started " + k); sleep(1); }
"""
CHILD = r"""
System.exec({command: "/bin/sh", args: ["-c", "sleep 3600 & echo $! > grandchild.pid; wait"]});
"""


def reader_gone_head(tmp):
    orvtest.write_files(tmp, {"boot.js": PRINTER})
    p = subprocess.Popen([orvtest.binary(), "-f", "boot.js"], cwd=tmp, env=orvtest.environment(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    head = subprocess.run(["head", "-1"], stdin=p.stdout, stdout=subprocess.PIPE, timeout=END_S)
    p.stdout.close()
    try:
        err = p.communicate(timeout=END_S)[1]
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise AssertionError("the program still ran %d s after its reader had gone" % END_S)
    assert head.stdout.startswith(b"-" * 81), head.stdout
    assert p.returncode == -signal.SIGPIPE, "status %r, not SIGPIPE's\n%s" % (p.returncode, err.decode()[-2000:])


def reader_gone_with_exec_child(tmp):
    orvtest.write_files(tmp, {"boot.js": WITH_CHILD, "child.js": CHILD})
    p = subprocess.Popen([orvtest.binary(), "-f", "boot.js"], cwd=tmp, env=orvtest.environment(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    grandchild = None
    try:
        # The reader goes once the child's program has started.
        for line in p.stdout:
            if b"started" in line:
                break
        grandchild = int(open(os.path.join(tmp, "grandchild.pid")).read())
        p.stdout.close()
        try:
            err = p.communicate(timeout=END_S)[1]
        except subprocess.TimeoutExpired:
            raise AssertionError("the program still ran %d s after its reader had gone" % END_S)
        assert p.returncode == -signal.SIGPIPE, "status %r, not SIGPIPE's\n%s" % (p.returncode,
                                                                                 err.decode()[-2000:])
        assert orvtest.wait_until(lambda: orvtest.process_gone(grandchild), END_S), \
            "what the System.exec child started outlived the program's end"
    finally:
        orvtest.end_left_behind(p, grandchild)


# The script prints many lines, then says on standard error that it ran to
# its end (an uncaught error of a task other than boot leaves the status alone).
LOUD = r"""
for (var k = 0; k < 200; k++) print("line " + k);
waitTask(createTask("last.js"));
"""
LAST = 'throw "the script ran to its end";\n'


def lost_output(name, target, error, args=("-f", "boot.js")):
    def case(tmp):
        orvtest.write_files(tmp, {"boot.js": LOUD, "last.js": LAST})
        with open(target, "r" if target == "/dev/null" else "w") as out:
            p = subprocess.run([orvtest.binary()] + list(args), cwd=tmp, env=orvtest.environment(),
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE, timeout=120)
        err = p.stderr.decode("utf-8", "replace")
        check = orvtest.Checks()
        check(p.returncode == 1, "%s: exit status %d, expected 1" % (name, p.returncode))
        told = [line for line in err.split("\n") if "standard output" in line]
        check(told == ["Error writing standard output: " + error], "%s: told %r" % (name, told))
        if args[0] == "-f":
            check("the script ran to its end" in err, "%s: the script did not run to its end" % name)
        if check.failures:
            check.failures.append("--- stderr:\n" + err[-3000:])
        check.done()
    case.__name__ = "lost_output_" + name
    return case


CASES = [
    closed_streams("stdin", "<&-"),
    closed_streams("stdout", ">&-"),
    closed_streams("stderr", "2>&-"),
    closed_streams("all", "<&- >&- 2>&-"),
    reader_gone_head,
    reader_gone_with_exec_child,
    lost_output("dev_full", "/dev/full", "No space left on device"),
    lost_output("read_only", "/dev/null", "Bad file descriptor"),
    lost_output("usage_on_dev_full", "/dev/full", "No space left on device", args=("-h",)),
]

if __name__ == "__main__":
    orvtest.run_cases(CASES, prefix="orv-streams-")
