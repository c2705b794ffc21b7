"""The "TLE" module: sets from files and downloads (local names with "http"
in them are files; blank lines, leading spaces, trailing blanks of names,
damaged groups, missing, special and damaged sources), and the match of
Doppler-shifted measurements against the sets of a file."""
import ctypes
import datetime
import http.server
import json
import os
import signal
import struct
import sys
import threading
import time

import numpy
import scipy.optimize

import orvtest
import satref

NOW = satref.now()
A = satref.tle_lines(41001, NOW, satref.LEO)
# The same orbit three degrees ahead: seen at the same times, other shifts.
B = satref.tle_lines(41002, NOW, satref.LEO[:4] + (satref.LEO[4] + 3.0, satref.LEO[5]))
C = satref.tle_lines(41003, NOW, satref.POLAR)
PARIS = (48.85, 2.35, 35.0)
F0 = 437.0e6


def damaged(line):
    """The line with its checksum digit changed."""
    return line[:-1] + str((int(line[-1]) + 1) % 10)


FILE = "\r\n".join([
    "  FIRST SAT   ", "  " + A[0], " " + A[1], "", "",
    "SECOND", B[0], damaged(B[1]),
    "THIRD\t", C[0], C[1], "\n\n",
    "FOURTH", "   " + B[0], B[1],
    "LEFT OVER", A[0],
]) + "\n"

LOAD = r"""
function show(label, v) { print(label + " " + JSON.stringify(v === undefined ? "undefined" : v)); }
show("sets", TLE.loadTLE(%s));
"""


def load(tmp, source, files=None, what="loadTLE", env=None):
    files = dict(files or {})
    files["boot.js"] = LOAD % json.dumps(source)
    r = orvtest.run_files(tmp, files, what, env=env, deadline=60)
    v = r.value("sets")
    assert v is not None, r.dump()
    return r, json.loads(v)


def expected_sets():
    def one(name, lines):
        sat = satref.satellite(*lines)
        epoch = sat.epoch.utc_datetime()
        return {"data_type": "TLE", "name": name, "norad_number": int(lines[0][2:7]), "L1": lines[0],
                "L2": lines[1], "epoch": epoch.strftime("%d/%m/%Y %H:%M:%S UTC")}

    return [one("FIRST SAT", A), one("THIRD", C), one("FOURTH", B)]


def file_sets(tmp):
    r, sets = load(tmp, "sats.tle", {"sats.tle": FILE})
    c = orvtest.Checks()
    want = expected_sets()
    # The epoch text drops the fraction: allow the one second a rounding of
    # skyfield's epoch can move it.
    for got, w in zip(sets, want):
        got_epoch, w_epoch = satref.parse_utc(got.pop("epoch")), satref.parse_utc(w.pop("epoch"))
        c(abs((got_epoch - w_epoch).total_seconds()) <= 1, "epoch %s, skyfield %s" % (got_epoch, w_epoch), r)
    c(sets == want, "sets %s\nwanted %s" % (sets, want), r)
    c(r.err.strip() == "", "no message for dropped groups", r)
    c.done(r)


def download(tmp):
    os.makedirs(os.path.join(tmp, "www"))
    with open(os.path.join(tmp, "www", "sats.tle"), "w") as f:
        f.write(FILE)
    with orvtest.FileServer(os.path.join(tmp, "www")) as srv:
        r, sets = load(tmp, srv.url("sats.tle"), what="download")
        c = orvtest.Checks()
        c([s["name"] for s in sets] == ["FIRST SAT", "THIRD", "FOURTH"], "downloaded sets %s" % sets, r)
        r, sets = load(tmp, srv.url("missing.tle"), what="download of a missing file")
        c(sets == [], "a 404 gives no sets", r)
    # Only a source that begins with "http://" or "https://" is a web address:
    # local names with "http" in them are read from their files, and the
    # proxy that every web request would go to sees none.
    names = ["httpfolder/sats.tle", "http_sets.tle", os.path.join(tmp, "http-cache", "sats.tle")]
    for name in names:
        path = os.path.join(tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(FILE)
    with orvtest.RecordingProxy() as proxy:
        for name in names:
            r, sets = load(tmp, name, what="local " + name, env=proxy.env())
            c([s["name"] for s in sets] == ["FIRST SAT", "THIRD", "FOURTH"], "%s: sets %s" % (name, sets), r)
        c(proxy.requests == [], "no web request for a local name: %s" % proxy.requests, r)
    c.done(r)


class Garbage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = bytes(range(1, 256)) * 64 + b"\x00" + A[0].encode() + b"\n"
        if self.path == "/half":
            body = ("NAME\n%s\n%s" % (A[0], A[1][:40])).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def damaged_sources(tmp):
    c = orvtest.Checks()
    os.mkfifo(os.path.join(tmp, "pipe.tle"))
    with open(os.path.join(tmp, "binary.tle"), "wb") as f:
        f.write(bytes(range(256)) * 100)
    cases = [
        ("missing.tle", "a missing file", "char* loadFile(char*) Error working with file %s: No such file or directory"
         % os.path.join(tmp, "missing.tle")),
        ("pipe.tle", "a FIFO is not read", "char* loadFile(char*) Error working with file"),
        (".", "a folder", "char* loadFile(char*) Error working with file"),
        ("binary.tle", "a binary file", None),
        (12, "a source that is no text", None),
    ]
    for source, what, message in cases:
        r, sets = load(tmp, source, what=what)
        c(sets == [], "%s: no sets (%s)" % (what, sets), r)
        if message:
            c(message in r.err, "%s: message %r" % (what, message), r)
    with orvtest.Server(Garbage) as srv:
        for path in ("bytes", "half"):
            r, sets = load(tmp, srv.url(path), what="damaged download " + path)
            c(sets == [], "damaged download %s: no sets" % path, r)
    r, sets = load(tmp, "http://127.0.0.1:%d/x.tle" % orvtest.closed_port(), what="refused download")
    c(sets == [] and r.err.strip() != "", "a refused download: no sets, a message", r)
    c.done()


MATCH = r"""
function show(label, v) { print(label + " " + JSON.stringify(v === undefined ? "undefined" : v)); }
var o = new Observer("paris");
o.setPosition({latitude: %(lat)s, longitude: %(lon)s, altitude: %(alt)s});
var obs = %(obs)s;
show("none", [TLE.findMatchingTLE(), TLE.findMatchingTLE({}), TLE.findMatchingTLE(obs, {}, "sats.tle")]);
show("nine", TLE.findMatchingTLE(obs.slice(0, 9), o, "sats.tle"));
show("ten", TLE.findMatchingTLE(obs.slice(15, 25), o, "sats.tle"));
show("missing", TLE.findMatchingTLE(obs, o, "missing.tle"));
show("fifteen", TLE.findMatchingTLE(obs.slice(12, 27), o, "sats.tle"));
show("sixteen", TLE.findMatchingTLE(obs.slice(12, 28), o, "sats.tle"));
show("all", TLE.findMatchingTLE(obs, o, "sats.tle"));
var sparse = [];
sparse.length = 4000000000;
show("huge", TLE.findMatchingTLE(sparse, o, "sats.tle"));
show("all-mhz", TLE.findMatchingTLE(obs.map(function (x) { return {ts: x.ts, freq: x.freq + 0.05}; }), o, "sats.tle"));
"""


def observations(count=40, spacing=0.5):
    """Measurements of A's carrier around the top of its next pass over
    Paris that is no higher than 60 degrees, in MHz: their shifts run from
    positive to negative about the centre, as the match expects, and they
    are half a second apart."""
    sat = satref.satellite(*A)
    where = satref.place(*PARIS)
    ev = satref.events(sat, where, NOW + datetime.timedelta(minutes=10), NOW + datetime.timedelta(days=1))
    tops = [t for t, k in ev if k == 1 and 15 < satref.look(sat, where, t)[1] < 60]
    assert tops, ev
    top = tops[0]
    out = []
    for k in range(count):
        t = top + datetime.timedelta(seconds=(k - (count - 1) / 2.0) * spacing)
        rate = satref.look(sat, where, t)[3]
        out.append({"ts": t.timestamp() * 1000.0, "freq": (F0 + satref.doppler(rate, F0)) / 1e6})
    return out


def matching(tmp):
    obs = observations()
    r = orvtest.run_files(tmp, {
        "sats.tle": "\n".join(["A", A[0], A[1], "B", B[0], B[1], "C", C[0], C[1]]) + "\n",
        "boot.js": MATCH % {"lat": PARIS[0], "lon": PARIS[1], "alt": PARIS[2], "obs": json.dumps(obs)}},
        "findMatchingTLE", deadline=60)
    c = orvtest.Checks()

    def v(key):
        return json.loads(r.value(key))

    c(v("none") == [None, None, None],
      "no array or no observer: undefined", r)
    c(v("nine") == {"continue": True}, "nine measurements: continue", r)
    c(v("ten") == [], "ten measurements are evaluated (too few points for a match)", r)
    c(v("missing") == [], "a missing file: no candidates", r)
    c(v("fifteen") == [], "15 usable points: no candidate", r)
    six = v("sixteen")
    c(len(six) == 1 and six[0]["norad_number"] == 41001 and six[0]["valid_observations"] == 16,
      "16 usable points can match: %s" % six, r)
    found = v("all")
    c(len(found) == 1 and found[0]["norad_number"] == 41001 and found[0]["valid_observations"] == 40
      and abs(found[0]["cumulative_error"]) < 10000, "only the set that produced the shifts matches: %s" % found, r)
    c(found and list(found[0]) == ["norad_number", "valid_observations", "cumulative_error"],
      "candidate keys in order", r)
    c(v("huge") == "undefined", "a sparse array of 4e9 measurements is refused", r)
    # A carrier 50 kHz higher moves the centre with it: the same set matches.
    c([x["norad_number"] for x in v("all-mhz")] == [41001], "a shifted carrier matches too", r)
    c.done(r)


def full_pass():
    """Measurements of A's carrier every 5 s over a pass over Paris higher
    than 20 degrees, from skyfield's range rates, over a window whose extreme
    shifts are opposite, so that the centre of the extremes is the carrier.
    Whole hertz, given in MHz."""
    sat = satref.satellite(*A)
    where = satref.place(*PARIS)
    rise, set_ = [(r, t) for r, t in satref.passes(sat, where, NOW + datetime.timedelta(minutes=10),
                                                   NOW + datetime.timedelta(days=2))
                  if satref.top(sat, where, r, t) > 20][0]
    # All the measurements with the satellite well above the horizon.
    rise += datetime.timedelta(seconds=20)
    span = (set_ - rise).total_seconds() - 20
    def shift(x):
        return satref.doppler(satref.range_rates(sat, where, rise, [x])[0], F0)

    d_rise, d_set = shift(0.0), shift(span)
    # The window runs from the rise or to the set, whichever shift is the
    # smaller, to where the shift is the opposite of that one.
    if abs(d_rise) >= abs(d_set):
        first, last = scipy.optimize.brentq(lambda x: shift(x) + d_set, 0.0, span / 2), span
    else:
        first, last = 0.0, scipy.optimize.brentq(lambda x: shift(x) + d_rise, span / 2, span)
    offsets = numpy.linspace(first, last, int((last - first) // 5) + 1)
    assert len(offsets) >= 40, (rise, set_, first, last)
    shifts = satref.doppler(satref.range_rates(sat, where, rise, offsets), F0)
    return [{"ts": rise.timestamp() * 1000.0 + x * 1000.0, "freq": (round(F0 + d) + 0.25) / 1e6}
            for x, d in zip(offsets, shifts)]


def matching_a_whole_pass(tmp):
    obs = full_pass()
    r = orvtest.run_files(tmp, {
        "sats.tle": "\n".join(["A", A[0], A[1], "B", B[0], B[1], "C", C[0], C[1]]) + "\n",
        "boot.js": 'var o = new Observer("paris");\n'
                   'o.setPosition({latitude: %s, longitude: %s, altitude: %s});\n'
                   'print("all " + JSON.stringify(TLE.findMatchingTLE(%s, o, "sats.tle")));\n' % (
                       PARIS[0], PARIS[1], PARIS[2], json.dumps(obs))},
        "findMatchingTLE over a pass", deadline=60)
    found = json.loads(r.value("all") or "null")
    # Each measurement is compared with the shift the set predicts at its own
    # time: what remains is the rounding to whole hertz and the smoothing,
    # less than half a hertz a measurement.
    assert (found and [x["norad_number"] for x in found] == [41001] and found[0]["valid_observations"] == len(obs)
            and abs(found[0]["cumulative_error"]) < 0.5 * len(obs)), (len(obs), found, r.dump())


def long_match_is_killable_and_lock_free(tmp):
    """A match over a large file (100,000 sets, 200 measurements each: far
    more work than the test waits for) holds no lock while it parses and
    matches: another task loads a file meanwhile. A kill ends it."""
    orvtest.write_files(tmp, {
        "big.tle": ("ONE\n%s\n%s\n" % A) * 100000,
        "small.tle": "\n".join(["A", A[0], A[1], "C", C[0], C[1]]) + "\n",
        "other.js": 'MBoxPost("w2", JSON.stringify(TLE.loadTLE("small.tle").length));',
    })
    obs = json.dumps([{"ts": NOW.timestamp() * 1000.0 + k * 1000.0, "freq": 437.0} for k in range(200)])
    r = orvtest.kill_child(tmp, r"""
var o = new Observer("paris");
o.setPosition({latitude: %s, longitude: %s, altitude: %s});
TLE.findMatchingTLE(%s, o, "big.tle");
""" % (PARIS[0], PARIS[1], PARIS[2], obs), "kill during a long match", helpers=r"""
var other = null;
// Another task's load while the child matches.
function otherLoaded() {
    if (other === null) {
        MBoxCreate("w2");
        createTask("other.js");
        var m = MBoxPopWait("w2", 20000);
        other = m.msg_valid ? m.msg_payload : "none";
        print("other " + other);
    }
    return true;
}""", ready="otherLoaded()", deadline=120)
    assert r.value("other") == "2", r.dump()
    assert "Operation cancelled, task killed" in r.out + r.err, r.dump()


# The big files' sizes: a whole read or parse of them takes seconds in every
# build, a kill between two pieces of the read or two stretches of 1024 lines
# of the parse a small part of that.
BIG_FILE_BYTES = 200 * 1024 * 1024
# A whole parse of it grows the program by some 45 MiB in the release build
# (740,000 sets of 64 bytes).
PARSED_FILE_BYTES = 100 * 1024 * 1024
# What a parse that a kill ended may have grown the program by (KiB). The
# thread sanitizer writes the shadow of every block it hands out, the list
# that has room for all the file's sets included, before the first set; a
# whole parse adds its 45 MiB and their shadow.
PARSED_GROWTH_KIB = (160 if orvtest.sanitized_build() else 16) * 1024
# The kill only has to end the task, the figures of the program's reads and
# memory below tell whether it waited for the read or the parse: the end may
# take long in the slowest build on a loaded machine (it frees what was read).
END_BOUND_MS = 15000

# Script code for the killer: what the program has read so far and its peak
# resident memory (KiB), from the kernel's figures of the process (those of
# ended threads included).
PROC_FIGURES = r"""
function procFigure(file, key) {
    var s = System.exec({command: "/bin/sh", args: ["-c", "grep '^" + key + ":' /proc/$PPID/" + file]}).stdout;
    return parseInt(s.replace(key + ":", ""));
}
function readBytes() { return procFigure("io", "rchar"); }
function peakKiB() { return procFigure("status", "VmHWM"); }
"""


def write_big_file(tmp, size):
    group = "ONE\n%s\n%s\n" % A
    path = os.path.join(tmp, "big.tle")
    with open(path, "w") as f:
        f.write(group * (size // len(group)))
    return path, os.path.getsize(path)


# What the kernel's process tracing needs (the test is the program's parent).
PTRACE_DETACH = 17
PTRACE_SYSCALL = 24
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
PTRACE_GET_SYSCALL_INFO = 0x420e
PTRACE_O_TRACESYSGOOD = 1
WALL = 0x40000000
READ_SYSCALL = {"x86_64": 0, "aarch64": 63}.get(os.uname().machine)
# How long the tracer waits for each sign of the script (the child's thread,
# the release), far beyond what the slowest build takes on a loaded machine.
SIGN_WAIT_S = 60


class ReadHold:
    """Holds one thread of the program at the end of its first read of a
    file, until the script releases it: the thread's number comes in the
    file "tid"; "traced" tells the script that the thread is watched, "held"
    that it stands still inside its read loop; the script's "release" lets it
    go on. Every step is taken on the tracer's own thread, as the kernel
    wants."""

    def __init__(self, directory, name):
        self.dir = directory
        self.name = name
        self.error = None
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
        self.libc.ptrace.restype = ctypes.c_long
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _ptrace(self, request, tid, addr=None, data=None):
        if self.libc.ptrace(request, tid, addr, data) == -1:
            e = ctypes.get_errno()
            raise OSError(e, "ptrace %#x of thread %d: %s" % (request, tid, os.strerror(e)))

    def _sign(self, name):
        path = os.path.join(self.dir, name)
        end = time.monotonic() + SIGN_WAIT_S
        while not (os.path.exists(path) and os.path.getsize(path) > 0):
            if time.monotonic() > end:
                raise AssertionError("no %r from the script within %d s" % (name, SIGN_WAIT_S))
            time.sleep(0.005)
        with open(path) as f:
            return f.read().strip()

    def _say(self, name):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write("1")

    @staticmethod
    def _signal_of(status):
        """A signal for the thread goes on to it; the tracer's own stops
        (status bits above 16) go on without one."""
        return 0 if status >> 16 else os.WSTOPSIG(status)

    def _names(self, pid, fd):
        try:
            return os.readlink("/proc/%d/fd/%d" % (pid, fd)).endswith("/" + self.name)
        except OSError:  # no such descriptor
            return False

    def _run(self):
        tid = None
        try:
            tid = int(self._sign("tid"))
            pid = int(open("/proc/%d/status" % tid).read().split("Tgid:")[1].split()[0])
            self._ptrace(PTRACE_SEIZE, tid, None, PTRACE_O_TRACESYSGOOD)
            self._ptrace(PTRACE_INTERRUPT, tid)
            _, status = os.waitpid(tid, WALL)
            self._say("traced")
            info = ctypes.create_string_buffer(88)
            reading = False
            sig = self._signal_of(status)
            while True:
                self._ptrace(PTRACE_SYSCALL, tid, None, sig)
                sig = 0
                _, status = os.waitpid(tid, WALL)
                if os.WIFSTOPPED(status) and os.WSTOPSIG(status) != (signal.SIGTRAP | 0x80):
                    sig = self._signal_of(status)
                    continue
                if not os.WIFSTOPPED(status):
                    raise AssertionError("the thread ended before it read %s" % self.name)
                self._ptrace(PTRACE_GET_SYSCALL_INFO, tid, ctypes.sizeof(info), ctypes.cast(info, ctypes.c_void_p))
                op = info.raw[0]
                if op == 1:  # entry: the call and its first argument
                    nr, fd = struct.unpack_from("=QQ", info.raw, 24)
                    reading = nr == READ_SYSCALL and self._names(pid, fd)
                elif op == 2 and reading and struct.unpack_from("=q", info.raw, 24)[0] > 0:
                    break
            self._say("held")
            self._sign("release")
        except Exception as e:  # the case fails with it
            self.error = e
        finally:
            if tid is not None:
                self.libc.ptrace(PTRACE_DETACH, tid, None, None)

    def done(self):
        self.thread.join(SIGN_WAIT_S)
        return self.error


def big_file_read_is_killable_and_lock_free(tmp):
    """While a task reads a big file, another task's load of a small file
    does not wait for the read, and a kill ends the read and the task: the
    program never reads the whole file. The reading thread is held after its
    first piece until the other load has answered and the kill has come."""
    if READ_SYSCALL is None:
        orvtest.skip("no read system call number for %s" % os.uname().machine)
    big, size = write_big_file(tmp, BIG_FILE_BYTES)
    orvtest.write_files(tmp, {
        "small.tle": "\n".join(["A", A[0], A[1], "C", C[0], C[1]]) + "\n",
        "other.js": 'MBoxPost("w2", String(TLE.loadTLE("small.tle").length));',
    })
    hold = ReadHold(tmp, "big.tle")
    try:
        r = orvtest.kill_child(tmp, orvtest.NAME_THREAD + r"""
IO.fwritestr("tid", new SharedMap("orvtest").load("thread"));
for (var end = timestamp() + %d; IO.getfsize("traced") <= 0 && timestamp() < end;) sleep(5);
TLE.loadTLE("big.tle");""" % (SIGN_WAIT_S * 1000), "kill during the read of a big file",
                               helpers=PROC_FIGURES + r"""
var other = null;
// The child is held inside its read of the big file while another task
// loads a small one; then it is killed, and let go on.
function otherLoadedDuringRead() {
    if (other === null && fileExists("held")) {
        MBoxCreate("w2");
        createTask("other.js");
        var m = MBoxPopWait("w2", 20000);
        other = (m.msg_valid ? m.msg_payload : "none") + " " + programHolds("big.tle");
        print("other " + other);
    }
    if (other === null) return false;
    print("read before the kill " + readBytes());
    System.kill(child);
    IO.fwritestr("release", "1");
    return true;
}""", ready="otherLoadedDuringRead()", after='print("read in all " + readBytes());',
                               end_within_ms=END_BOUND_MS, deadline=240)
    finally:
        os.remove(big)
        error = hold.done()
    sets, reading = (r.value("other") or "none none").split(" ")
    before = int(r.value("read before the kill") or -1)
    total = int(r.value("read in all") or -1)
    c = orvtest.Checks()
    c(error is None, "the reading thread was held: %s" % error, r)
    c(sets == "2", "the other task's load answers its sets", r)
    # Waiting for the lock, the other load would end only once the read had.
    c(reading == "true", "the read went on meanwhile", r)
    c(0 <= before < size, "the kill came during the read (%d of %d bytes read)" % (before, size), r)
    # Reading on, the child would read the whole file.
    c(0 <= total < size, "the kill ends the read: %d of %d bytes read" % (total, size), r)
    c("unexpected end: Operation cancelled, task killed" in r.err, "the kill ends the read", r)
    c.done(r)


# Ten measurements a second apart: findMatchingTLE evaluates them (it parses
# the whole file first, and then propagates every set to each of them).
FEW_OBSERVATIONS = json.dumps([{"ts": NOW.timestamp() * 1000.0 + k * 1000.0, "freq": 437.0} for k in range(10)])
MATCH_BIG = r"""
var o = new Observer("paris");
o.setPosition({latitude: %s, longitude: %s, altitude: %s});
TLE.findMatchingTLE(%s, o, "big.tle");
""" % (PARIS[0], PARIS[1], PARIS[2], FEW_OBSERVATIONS)


def parse_is_killable(tmp):
    """A kill once the whole big file is read, while its text is parsed, ends
    the parsing: the task's memory does not grow on by the sets of the rest
    of the file before it ends. (findMatchingTLE parses all of a file;
    loadTLE stops at the sets its heap can take.)"""
    big, size = write_big_file(tmp, PARSED_FILE_BYTES)
    try:
        r = orvtest.kill_child(tmp, MATCH_BIG, "kill while a big file is parsed",
                               helpers=PROC_FIGURES + r"""
var peak = -1;
// The child has read the whole file: it parses the text.
function parsing() {
    if (readBytes() < %d) return false;
    peak = peakKiB();
    return true;
}""" % size, ready="parsing()", after='print("peak growth " + (peakKiB() - peak));',
                               end_within_ms=END_BOUND_MS, deadline=240)
    finally:
        os.remove(big)
    grown = r.value("peak growth")
    c = orvtest.Checks()
    # The sets of 1024 lines take some 20 KiB (the kernel's figure may even
    # come out a little lower); the bound leaves room for the stretch parsed
    # until the kill comes, and for the sanitizers' own memory.
    c(grown is not None and int(grown) < PARSED_GROWTH_KIB,
      "the kill ends the parsing: the peak memory grew by %s KiB" % grown, r)
    c("unexpected end: Operation cancelled, task killed" in r.err, "the kill ends the parsing", r)
    c.done(r)


# One million sets (150 MiB): far more than a task's heap can take (some
# 100,000 of them), and seconds of parsing in every build.
MILLION_SETS = 1000000
# How much processor time after the whole file is read the kill comes: deep
# in the parse (or in the match after it) in every build, whatever the load;
# the sanitizers' builds parse several times slower, and their read alone
# takes seconds of the child's time to get ready.
DEEP_MS = 1500 if orvtest.sanitized_build() else 4000
# From the kill to the task's end: the sets parsed go back at once (30-50 ms
# in the release build at load 20). Freeing them one by one took 0.5-0.6 s
# there, and 1.7-3.9 s deep in the parse at load 12. The thread sanitizer
# clears the shadow of the text and the list as they go back: 0.6-1.6 s at
# load 20.
DEEP_END_BOUND_MS = 3000 if orvtest.sanitized_build() else 350


def kill_deep_in_the_parse_ends_at_once(tmp):
    """A kill seconds into the parse of a million sets ends the task at once:
    what was parsed does not hold up its end."""
    # The sanitizers' builds take the time of a million sets' read and parse
    # with fewer of them.
    sets = MILLION_SETS // (3 if orvtest.sanitized_build() else 1)
    big, size = write_big_file(tmp, sets * len("ONE\n%s\n%s\n" % A))
    try:
        r = orvtest.kill_child(tmp, MATCH_BIG, "kill deep in the parse of a million sets",
                               helpers=PROC_FIGURES + r"""
var readAt = -1;
// The program's processor time (ms): the child's parse, above all.
function cpuMs() {
    return parseInt(System.exec({command: "/bin/sh", args: ["-c", "awk '{print ($14 + $15) * 10}' /proc/$PPID/stat"]})
        .stdout);
}
// The child has read the whole file and worked on its text for DEEP_MS.
function deepInTheParse() {
    if (readAt < 0 && readBytes() >= %d) readAt = cpuMs();
    return readAt >= 0 && cpuMs() - readAt >= %d;
}""" % (size, DEEP_MS), ready="deepInTheParse()", end_within_ms=DEEP_END_BOUND_MS, deadline=240)
    finally:
        os.remove(big)
    assert "unexpected end: Operation cancelled, task killed" in r.err, r.dump()


def big_file_is_refused_early(tmp):
    """loadTLE of a file whose sets cannot all be handed to the script stops
    parsing once they outgrow the heap, and throws one RangeError; the task
    goes on. (Parsing on, the program grew by some 580 MiB for the sets.)"""
    big, size = write_big_file(tmp, MILLION_SETS * len("ONE\n%s\n%s\n" % A))
    orvtest.write_files(tmp, {
        "small.tle": "\n".join(["A", A[0], A[1], "C", C[0], C[1]]) + "\n",
        "boot.js": PROC_FIGURES + r"""
var peak = peakKiB(), e = null;
try { TLE.loadTLE("big.tle"); } catch (x) { e = x; }
print("refused " + (e instanceof RangeError) + " " + (e && e.message));
print("grown " + (peakKiB() - peak));
print("after " + TLE.loadTLE("small.tle").length);
"""})
    try:
        r = orvtest.run_files(tmp, {}, "loadTLE of a million sets", deadline=240)
    finally:
        os.remove(big)
    c = orvtest.Checks()
    c(r.value("refused") == "true loadTLE() : the sets do not fit in the task's heap", "one RangeError", r)
    grown = int(r.value("grown") or -1)
    # The text read (150 MiB) and the sets of the heap's room: 140 MiB in the
    # release build, 530 MiB with the whole parse. The sanitizers shadow what
    # the program holds (760 MiB in the thread sanitizer's build).
    bound = (size // 1024 + 64 * 1024) * (8 if orvtest.sanitized_build() else 1)
    c(0 <= grown < bound, "the parse stops early: the peak memory grew by %d KiB (at most %d)" % (grown, bound), r)
    c(r.value("after") == "2", "the task goes on loading", r)
    c.done(r)


def distinct_sets(count):
    """A file of `count` sets that share no text: names, catalogue numbers
    and epochs (37 s apart) of their own."""
    out = []
    for k in range(count):
        l1, l2 = satref.tle_lines(10000 + k, NOW - datetime.timedelta(seconds=37 * k))
        out.append("SAT %d\n%s\n%s\n" % (k, l1, l2))
    return "".join(out)


# The largest buffer the heap has room for now (to 4 KiB): what the heap can
# still take, measured with the engine's own refusals.
ROOM = r"""
function room() {
    var lo = 0, hi = 33554432;
    while (hi - lo > 4096) {
        var mid = Math.floor((lo + hi) / 2);
        try { var b = new Uint8Array(mid); b = null; lo = mid; } catch (e) { hi = mid; }
    }
    return lo;
}
"""


def catalogues_that_fit_load(tmp):
    """loadTLE answers the sets of a file whose sets fit in the task's heap
    and refuses only those that do not: the heap's limit for sets is
    measured with the heap's room before and after 10,000 sets, and a file
    of nine tenths of that many sets loads, one of eleven tenths is refused.
    (Before, the estimate of a set's size refused some 39,000 sets of the
    55,000-59,000 that fit.)"""
    measure = 10000
    r = orvtest.run_files(tmp, {"ten.tle": distinct_sets(measure), "boot.js": ROOM + r"""
var before = room();
var sets = TLE.loadTLE("ten.tle");
print("measured " + sets.length + " " + before + " " + (before - room()));
"""}, "the heap taken by 10,000 sets", deadline=240)
    count, before, taken = [int(x) for x in (r.value("measured") or "0 0 0").split()]
    assert count == measure and taken > 0, r.dump()
    limit = before * measure // taken
    fit, over = limit * 9 // 10, limit * 11 // 10
    orvtest.write_files(tmp, {"over.tle": distinct_sets(over)})
    with open(os.path.join(tmp, "over.tle")) as f:
        lines = f.read().split("\n")
    orvtest.write_files(tmp, {
        "fit.tle": "\n".join(lines[:3 * fit]) + "\n",
        "small.tle": "\n".join(["A", A[0], A[1], "C", C[0], C[1]]) + "\n",
        "boot.js": r"""
try {
    var sets = TLE.loadTLE("fit.tle");
    print("fit " + sets.length + " " + sets[sets.length - 1].name);
} catch (x) { print("fit " + x); }
sets = null;
var e = null;
try { TLE.loadTLE("over.tle"); } catch (x) { e = x; }
print("over " + (e instanceof RangeError) + " " + (e && e.message));
print("after " + TLE.loadTLE("small.tle").length);
"""})
    r = orvtest.run_files(tmp, {}, "loadTLE of the sets that fit", deadline=240)
    c = orvtest.Checks()
    c(r.value("fit") == "%d SAT %d" % (fit, fit - 1),
      "%d sets load (%d bytes of heap, %d bytes for %d sets: %d sets fit)" % (fit, before, taken, measure, limit), r)
    c(r.value("over") == "true loadTLE() : the sets do not fit in the task's heap", "%d sets are refused" % over, r)
    c(r.value("after") == "2", "the task goes on loading", r)
    c.done(r)


def main():
    orvtest.run_cases([file_sets, download, damaged_sources, matching, matching_a_whole_pass,
                       long_match_is_killable_and_lock_free, big_file_read_is_killable_and_lock_free,
                       parse_is_killable, kill_deep_in_the_parse_ends_at_once, big_file_is_refused_early,
                       catalogues_that_fit_load])
    return 0


if __name__ == "__main__":
    sys.exit(main())
