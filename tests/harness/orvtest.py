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

Python tests import this module: run(), run_bounded() and expect_lines().
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def binary():
    b = os.environ.get("ORVANTIS")
    if not b:
        b = os.path.join(HERE, "..", "..", "build", "orvantis")
    return os.path.abspath(b)


def build_dir():
    return os.environ.get("ORV_BUILD_DIR", os.path.dirname(binary()))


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


def run_measured(args, cwd=None, env=None, timeout=120):
    """Like run(), and the Result also tells the program's peak resident
    memory. A program still running at the deadline is killed and the call
    raises subprocess.TimeoutExpired."""
    import threading
    p = subprocess.Popen([binary()] + list(args), cwd=cwd, env=environment(env), stdin=subprocess.DEVNULL,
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


class FileServer:
    """Serves a directory with python3's http.server on 127.0.0.1 and an
    ephemeral port, on a thread; use it as a context manager."""

    def __init__(self, directory):
        import functools
        import http.server
        import threading

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=directory)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def url(self, path="", auth=None):
        """The URL of a served file; auth "user:password" is put in front of the host."""
        host = "127.0.0.1:%d" % self.port
        if auth:
            host = auth + "@" + host
        return "http://%s/%s" % (host, path)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)
        return False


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
    r = run(argv, cwd=cwd)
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


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        sys.exit(check_case(sys.argv[2]))
    print("usage: orvtest.py check script.js")
    sys.exit(2)
