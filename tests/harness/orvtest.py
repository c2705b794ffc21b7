#!/usr/bin/python3
"""Runs scripts through the built program and compares what it prints.

Simple cases are a script `name.js` with sidecar files beside it:
  name.out     expected standard output after the start-up lines (those up to
               and including " Loading : [...]" and its blank line); a first
               line "#full" compares the whole output instead
  name.err     expected standard error (not checked when absent)
  name.args    command line arguments, one line (default: -f name.js)
  name.status  expected exit status (default 0)
In .out and .err, {{regex}} matches a part of a line and a line "{{...}}"
matches any number of lines.

Python tests import this module: run(), run_bounded(), run_counting_err(),
run_files() and kill_child() run the program; Result.lines() and Result.value() read what its
tasks printed; expect_lines() compares; run_cases() and Checks collect the
failures of a test's cases. Every test starts through run_py.py, which calls
run_test_file() here.
"""
import contextlib
import os
import re
import runpy
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
# The exit status of a test that cannot run on this machine: ctest's
# SKIP_RETURN_CODE of every script test (tests/CMakeLists.txt).
SKIP_STATUS = 77


def binary():
    b = os.environ.get("ORVANTIS")
    if not b:
        b = os.path.join(HERE, "..", "..", "build", "orvantis")
    return os.path.abspath(b)


def build_dir():
    return os.environ.get("ORV_BUILD_DIR", os.path.dirname(binary()))


def sanitizer():
    """The sanitizer the program under test was built with: "asan" (with
    UBSan and LSan), "tsan", or None for the normal build."""
    try:
        with open(os.path.join(build_dir(), "CMakeCache.txt")) as f:
            cache = f.read()
    except OSError:
        return None
    if "ORV_TSAN:BOOL=ON" in cache:
        return "tsan"
    return "asan" if "ORV_SANITIZE:BOOL=ON" in cache else None


def sanitized_build():
    """Whether the program under test is an ASan or TSan build (several
    times slower than the normal one)."""
    return sanitizer() is not None


def environment(extra=None):
    env = dict(os.environ)
    # The test radio only: no system SoapySDR module is searched.
    env["SOAPY_SDR_PLUGIN_PATH"] = os.path.join(build_dir(), "tests", "simradio")
    root = os.path.join(tempfile.gettempdir(), "orv-empty-soapy-root")
    os.makedirs(root, exist_ok=True)
    env["SOAPY_SDR_ROOT"] = root
    if extra:
        env.update(extra)
    return env


class Result:
    def __init__(self, status, out, err, peak_rss_kb=None):
        self.status, self.out, self.err = status, out, err
        # Peak resident memory of the program in KiB (run_measured only).
        self.peak_rss_kb = peak_rss_kb

    def task_output(self):
        """Standard output after the start-up lines."""
        return strip_startup(self.out)

    def lines(self, task=None):
        """The lines of the task output without their "(name:id)> " prefix:
        all of them, or only those printed by `task` ("boot:0")."""
        out = []
        for line in self.task_output().split("\n"):
            m = _TASK_PREFIX.match(line)
            if task is None:
                out.append(line[m.end():] if m else line)
            elif m and m.group(1) == task:
                out.append(line[m.end():])
        return out

    def value(self, key):
        """The rest of the first task line "key rest", or None."""
        for line in self.lines():
            if line.startswith(key + " "):
                return line[len(key) + 1:]
        return None

    def dump(self, limit=4000):
        """The end of both outputs, for a failure message."""
        return "--- stdout:\n%s\n--- stderr:\n%s" % (self.out[-limit:], self.err[-limit:])


_TASK_PREFIX = re.compile(r"^\((\S+:\d+)\)> ")


def run(args, cwd=None, env=None, timeout=120, stdin=None):
    """Runs the program with the argument list; answers a Result."""
    p = subprocess.run([binary()] + list(args), cwd=cwd, env=environment(env), input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return Result(p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


def run_bounded(args, what, cwd=None, env=None, deadline=30):
    """Runs the program like run(), but a run still going after `deadline`
    seconds is killed and reported as a hang of `what`, with what it printed."""
    p = subprocess.Popen([binary()] + list(args), cwd=cwd, env=environment(env), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = p.communicate(timeout=deadline)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        raise AssertionError("%s: still waiting after %d s\n--- stdout:\n%s\n--- stderr:\n%s"
                             % (what, deadline, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")))
    return Result(p.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))


def stop_process(proc, grace=5):
    """Ends a helper process (a peer, a server): SIGTERM, then SIGKILL once
    `grace` seconds have passed; waits for it either way."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_until(cond, seconds, interval=0.01):
    """Polls cond until it holds or `seconds` have passed; answers whether it
    held. Tests wait on what they can observe, never for a fixed time."""
    import time
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(interval)
    return bool(cond())


def process_gone(pid):
    """True once the process has ended (a zombie that nobody reaps counts)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def end_left_behind(p, grandchild=None):
    """After a case: kills the program's process `p` if it still runs, and
    the process `grandchild` (one it started) if that outlived it."""
    if p.poll() is None:
        p.kill()
        p.wait()
    if grandchild and not process_gone(grandchild):
        os.kill(grandchild, signal.SIGKILL)


def run_measured(args, cwd=None, env=None, timeout=120, program=None):
    """Like run(), and the Result also tells the program's peak resident
    memory. A program still running at the deadline is killed and the call
    raises subprocess.TimeoutExpired. `program` runs another build of the
    program instead of the one under test."""
    import threading
    p = subprocess.Popen([program or binary()] + list(args), cwd=cwd, env=environment(env), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    chunks = {"out": b"", "err": b""}

    def drain(stream, key):
        chunks[key] = stream.read()

    readers = [threading.Thread(target=drain, args=(p.stdout, "out")),
               threading.Thread(target=drain, args=(p.stderr, "err"))]
    for t in readers:
        t.start()
    expired = threading.Event()

    def watchdog():
        expired.set()
        p.kill()

    timer = threading.Timer(timeout, watchdog)
    timer.start()
    try:
        _, status, usage = os.wait4(p.pid, 0)
    finally:
        timer.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    for t in readers:
        t.join()
    if expired.is_set():
        raise subprocess.TimeoutExpired(p.args, timeout)
    return Result(p.returncode, chunks["out"].decode("utf-8", "replace"), chunks["err"].decode("utf-8", "replace"),
                  usage.ru_maxrss)


def run_counting_err(cwd, args, max_lines, deadline, keep=20):
    """Runs the program; standard error is counted, and only its first `keep`
    lines kept, and the run is killed once it passes max_lines or the
    deadline. Answers (status or None when killed, stdout, the error lines
    counted, the first of them)."""
    import threading
    p = subprocess.Popen([binary()] + args, cwd=cwd, env=environment(), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = []
    reader = threading.Thread(target=lambda: out.append(p.stdout.read()))
    reader.start()
    timer = threading.Timer(deadline, p.kill)
    timer.start()
    count, first, killed = 0, [], False
    for line in p.stderr:
        count += 1
        if len(first) < keep:
            first.append(line.decode("utf-8", "replace"))
        if count > max_lines:
            p.kill()
            killed = True
            break
    status = p.wait()
    timer.cancel()
    reader.join()
    return (None if killed or status < 0 else status), out[0].decode("utf-8", "replace"), count, "".join(first)


def write_files(directory, files):
    """Writes the {name: text} files into the directory."""
    for name, text in files.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(text, bytes) else "w") as f:
            f.write(text)


def run_files(directory, files, what, main="boot.js", env=None, deadline=60):
    """Writes the script files into the directory and runs `main` there
    (bounded like run_bounded()); fails unless the program ended with status 0."""
    write_files(directory, files)
    r = run_bounded(["-f", main], what, cwd=directory, env=env, deadline=deadline)
    if r.status != 0:
        raise AssertionError("%s: exit status %d\n%s" % (what, r.status, r.dump()))
    return r


# How long kill_child() waits for the child to say it calls its operation,
# and then for its `ready` sign: each far beyond what the slowest build takes
# on a loaded machine (a wait that runs out fails as such, not as a failure of
# the kill). The killed child's end is waited for as long again.
READY_MS = 20000

# The boot task of kill_child(): it starts the child, waits until the child is
# about to call its operation and then until `ready` holds (both bounded),
# kills the child and waits, with a deadline of its own, for its end, which it
# times.
_KILLER = r"""
// The child's task state (-1 once it is gone).
function childState() {
    var s = -1;
    System.ps().forEach(function (t) { if (t.tid == child) s = t.task_state; });
    return s;
}
// Blocked in a native operation (state 3).
function childBlocked() { return childState() == 3; }
// Still there (and not being killed) `ms` after it said it calls its operation.
function childWaited(ms) { return timestamp() - w >= ms && childState() >= 0 && childState() < 4; }
function fileExists(name) {
    return System.exec({command: "/bin/sh", args: ["-c", "test -e '" + name + "' && echo yes"]}).stdout.trim() == "yes";
}
// Whether the program holds the file open (the shell's parent is the program).
function programHolds(name) {
    return System.exec({command: "/bin/sh", args: ["-c", "ls -l /proc/$PPID/fd | grep -c '/" + name + "$'"]})
        .stdout.trim() != "0";
}
// Whether the child's thread sleeps in the kernel's timed wait: the pause of
// a wait that looks at its task between pauses. Only once the child has said
// which thread it runs on (NAME_THREAD) and only in what it calls after that.
function childSleeps() {
    var m = new SharedMap("orvtest");
    if (!m.contains("thread")) return false;
    return System.exec({command: "/bin/sh", args: ["-c", "cat /proc/$PPID/task/" + m.load("thread") + "/wchan"]})
        .stdout.indexOf("nanosleep") >= 0;
}
%(helpers)s
MBoxCreate("w");
var child = createTask("child.js");
var calling = MBoxPopWait("w", %(ready_ms)d).msg_valid;
print("calling=" + calling);
var w = timestamp();  // when the child said it calls its operation
var ready = false;  // as it was when the wait for it ended: a sign may pass
while (calling && !(ready = (%(ready)s)) && timestamp() - w < %(ready_ms)d) sleep(10);
print("ready=" + ready);
var t = timestamp();
System.kill(child);
while (System.ps().length > 1 && timestamp() - t < %(ready_ms)d) sleep(10);
print("child ended=" + (System.ps().length == 1));
print("end took=" + (timestamp() - t));
%(after)s
"""

# Script code for a child of kill_child(): says which thread of the program
# the task runs on, for childSleeps(). The shell that System.exec starts is a
# child of that thread.
NAME_THREAD = """new SharedMap("orvtest").store("thread", System.exec({command: "/bin/sh",
    args: ["-c", "grep -lw $$ /proc/$PPID/task/*/children"]}).stdout.trim().split("/")[4]);
"""

_CHILD = """
MBoxPost("w", "calling");
%s
print("not reached");
"""


def kill_child(directory, operation, what, ready="childBlocked()", helpers="", after="", deadline=90,
               end_within_ms=5000):
    """Kills a task while it waits in an operation, and checks that it ends.

    A boot task starts a child task that runs `operation` (script code that
    waits), kills the child once the script expression `ready` holds, and
    waits for the child's end; `after` is more script code for the boot task
    once the child is gone, `helpers` more functions for it. `ready` is the
    sign that the child waits in the operation; by default, that the child is
    blocked in a native operation (state 3). In it, childState() is the
    child's task state (-1 once gone), childBlocked() whether it is 3,
    childWaited(ms) whether the child is still running `ms` after it said it
    calls its operation, childSleeps() whether the child's thread sleeps in
    a timed wait (after the operation ran NAME_THREAD), fileExists(name)
    whether a file exists and programHolds(name) whether the program holds a
    file of that name open.
    Fails unless the child said it calls its operation and `ready` came,
    each within READY_MS (a failure of its own: the child never got that
    far), and unless the child then ended, within `end_within_ms` of the
    kill, without reaching the code after its operation; answers the Result.
    `end_within_ms` separates a kill that ends the operation from one that
    waits for the operation's own end (seconds) or for nothing (never).
    `deadline` (seconds) bounds the whole run."""
    r = run_files(directory, {"boot.js": _KILLER % {"ready": ready, "helpers": helpers, "after": after,
                                                    "ready_ms": READY_MS},
                              "child.js": _CHILD % operation}, what, deadline=deadline)
    lines = r.lines("boot:0")
    if "calling=true" not in lines:
        raise AssertionError("%s: the child never said it calls its operation (within %d ms)\n%s"
                             % (what, READY_MS, r.dump()))
    if "ready=true" not in lines:
        raise AssertionError("%s: the child never got to wait (%s within %d ms)\n%s"
                             % (what, ready, READY_MS, r.dump()))
    if "child ended=true" not in lines or "not reached" in r.task_output():
        raise AssertionError("%s: the killed task did not end\n%s" % (what, r.dump()))
    took = int(next(line for line in lines if line.startswith("end took="))[len("end took="):])
    if took > end_within_ms:
        raise AssertionError("%s: the killed task took %d ms to end (at most %d)\n%s"
                             % (what, took, end_within_ms, r.dump()))
    return r


def run_cases(cases, prefix="orv-test-", copy=()):
    """Runs each case, a function of a new temporary folder (into which the
    files `copy` are copied first), reports each one and ends the test with
    a failure when any case failed."""
    failed = []
    for case in cases:
        with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
            for f in copy:
                shutil.copy(f, tmp)
            try:
                case(tmp)
                print("ok   %s" % case.__name__, flush=True)
            except Exception:  # every case reports
                failed.append(case.__name__)
                print("FAIL %s" % case.__name__, flush=True)
                traceback.print_exc(file=sys.stdout)
                sys.stdout.flush()
    if failed:
        sys.exit("%d of %d cases failed: %s" % (len(failed), len(cases), ", ".join(failed)))


class Checks:
    """The checks of one case that do not stop at the first failure:
    checks(cond, what, res) records `what` when cond is false (with the
    output of the Result res, once); done(res) fails with all of them (and
    the output of res)."""

    def __init__(self):
        self.failures = []
        self._dumped = set()

    def __call__(self, cond, what, res=None):
        if not cond:
            self.failures.append(what)
            self._dump(res)
        return bool(cond)

    def _dump(self, res):
        if res is not None and id(res) not in self._dumped:
            self._dumped.add(id(res))
            self.failures.append(res.dump())

    def done(self, res=None):
        if self.failures:
            self._dump(res)
            raise AssertionError("\n".join(self.failures))


class Server:
    """A threading HTTP server for one handler class on 127.0.0.1 and an
    ephemeral port, on a thread; use it as a context manager."""

    def __init__(self, handler):
        import http.server
        import threading
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def url(self, path="", auth=None):
        """The URL of a path on the server; auth "user:password" is put in front of the host."""
        host = "127.0.0.1:%d" % self.port
        if auth:
            host = auth + "@" + host
        return "http://%s/%s" % (host, path.lstrip("/"))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)
        return False


class FileServer(Server):
    """Serves a directory with python3's http.server (see Server)."""

    def __init__(self, directory):
        import functools
        import http.server

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        Server.__init__(self, functools.partial(Quiet, directory=directory))


class RecordingProxy(Server):
    """An HTTP proxy stand-in on 127.0.0.1 that records the target of every
    request it gets (`requests`) and answers each with `body`. A program run
    with env() sends its web requests for any host but 127.0.0.1 here: a
    name taken for a web address is seen without any lookup leaving the
    machine."""

    def __init__(self, body=b'print("from the proxy");'):
        import http.server
        requests = self.requests = []

        class Recorder(http.server.BaseHTTPRequestHandler):
            def answer(self):
                requests.append("%s %s" % (self.command, self.path))
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = do_CONNECT = answer

            def log_message(self, *args):
                pass

        Server.__init__(self, Recorder)

    def env(self):
        proxy = "http://127.0.0.1:%d" % self.port
        return {"http_proxy": proxy, "https_proxy": proxy, "HTTPS_PROXY": proxy, "all_proxy": proxy,
                "ALL_PROXY": proxy, "no_proxy": "127.0.0.1", "NO_PROXY": "127.0.0.1"}


def closed_port():
    """A local TCP port that nothing listens on (as far as one can tell)."""
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def strip_startup(out):
    lines = out.split("\n")
    for i, line in enumerate(lines):
        if line.startswith(" Loading : ["):
            rest = lines[i + 1:]
            if rest and rest[0] == "":
                rest = rest[1:]
            return "\n".join(rest)
    return out


def _line_regex(pattern_line):
    parts = re.split(r"(\{\{.*?\}\})", pattern_line)
    rx = "".join(p[2:-2] if p.startswith("{{") and p.endswith("}}") else re.escape(p) for p in parts)
    return re.compile("^" + rx + "$")


def match_lines(expected, actual):
    """Answers None when the text matches the pattern, else a message."""
    exp = expected.split("\n")
    act = actual.split("\n")

    def go(i, j):
        while i < len(exp):
            if exp[i] == "{{...}}":
                for k in range(j, len(act) + 1):
                    if go(i + 1, k):
                        return True
                return False
            if j >= len(act) or not _line_regex(exp[i]).match(act[j]):
                return False
            i += 1
            j += 1
        return j == len(act)

    if go(0, 0):
        return None
    return "expected:\n%s\n--- got:\n%s" % (expected, actual)


def expect_lines(expected, actual, what="output"):
    msg = match_lines(expected, actual)
    if msg:
        raise AssertionError("%s differs\n%s" % (what, msg))


def check_case(script):
    script = os.path.abspath(script)
    base = script[:-3]
    cwd = os.path.dirname(script)

    def sidecar(ext):
        path = base + ext
        if os.path.exists(path):
            with open(path) as f:
                return f.read()
        return None

    args = sidecar(".args")
    argv = shlex.split(args) if args is not None else ["-f", os.path.basename(script)]
    status = int((sidecar(".status") or "0").strip())
    r = run_bounded(argv, os.path.basename(script), cwd=cwd, deadline=120)
    failures = []
    if r.status != status:
        failures.append("exit status %d, expected %d" % (r.status, status))
    out = sidecar(".out")
    if out is not None:
        if out.startswith("#full\n"):
            m = match_lines(out[len("#full\n"):], r.out)
        else:
            m = match_lines(out, r.task_output())
        if m:
            failures.append("standard output differs\n" + m)
    err = sidecar(".err")
    if err is not None:
        m = match_lines(err, r.err)
        if m:
            failures.append("standard error differs\n" + m)
    if failures:
        print("\n".join(failures))
        print("--- full stdout:\n" + r.out + "\n--- full stderr:\n" + r.err)
        return 1
    return 0


def skip(reason):
    """Ends the test as skipped (ctest counts it neither as passed nor as failed)."""
    print("skipped: %s" % reason, flush=True)
    sys.exit(SKIP_STATUS)


@contextlib.contextmanager
def small_disk(path, size):
    """Mounts a tmpfs of `size` (a mount size, "1m") that everyone may write
    at the folder `path`, made here, for the block: a disk that fills. Ends
    the test as skipped, with the reason, where the mount is refused; after
    the block it is unmounted (lazily: a file still open does not keep it)."""
    os.makedirs(path)
    m = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0777" % size, "tmpfs", path],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if m.returncode != 0:
        skip("cannot mount a tmpfs here (%s)" % m.stdout.decode("utf-8", "replace").strip())
    try:
        yield path
    finally:
        subprocess.run(["umount", "-l", path])


def run_test_file(path):
    """Runs a test: a script case (.js) through check_case(), a Python test
    file as __main__. Answers the exit status; a failed assertion or another
    exception is printed with its traceback."""
    path = os.path.abspath(path)
    if path.endswith(".js"):
        return check_case(path)
    sys.path.insert(0, os.path.dirname(path))
    sys.argv = [path]
    try:
        runpy.run_path(path, run_name="__main__")
    except SystemExit as e:
        if e.code is None or isinstance(e.code, int):
            return e.code or 0
        print("FAIL: %s" % e.code, flush=True)
        return 1
    except Exception as e:  # the test's failure, printed in one place
        traceback.print_exc(file=sys.stdout)
        print("FAIL: %s: %s" % (type(e).__name__, e), flush=True)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        sys.exit(check_case(sys.argv[2]))
    print("usage: orvtest.py check script.js (tests start through run_py.py)")
    sys.exit(2)
