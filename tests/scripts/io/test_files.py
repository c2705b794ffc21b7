"""IO file functions: results, file contents seen from Python, messages,
name resolution against the script's folder, and the file lock released
after an engine error."""
import fcntl
import os
import sys
import termios
import threading

import orvtest

FUNCS = r"""
function show(v) { return v === undefined ? "undefined" : JSON.stringify(v); }
function err(f) { try { return show(f()); } catch (x) { return "threw " + (x.name || x); } }
"""

CALLS = FUNCS + r"""
var abs = %(abs)s;
print("fwrite empty=" + IO.fwrite("empty.txt", "") + " number=" + IO.fwrite("num.txt", 5)
      + " nothing=" + IO.fwrite("none.txt"));
print("fwrite=" + IO.fwrite("w.txt", "hello"));
print("fwritestr number=" + IO.fwritestr("n.txt", 5) + " empty=" + IO.fwritestr("n2.txt", ""));
print("fappend=" + IO.fappend("a.txt", "x") + "," + IO.fappend("a.txt", "y") + " empty=" + IO.fappend("a.txt", ""));
print("fappendstr=" + IO.fappendstr("b.txt", "ab") + "," + IO.fappendstr("b.txt", "ab")
      + " object=" + IO.fappendstr("b.txt", {toString: function () { return "!"; }}));
print("fread=" + show(IO.fread("w.txt")) + " zero=" + show(IO.fread("z.bin")) + " empty=" + show(IO.fread("")));
print("fread missing=" + show(IO.fread("missing.txt")));
print("getfsize missing=" + IO.getfsize("missing.txt") + " empty=" + IO.getfsize("e.txt")
      + " ten=" + IO.getfsize("ten.txt"));
print("frename missing=" + IO.frename("missing.txt", "x.txt") + " ok=" + IO.frename("w.txt", "w2.txt")
      + " read=" + show(IO.fread("w2.txt")));
print("fdelete missing=" + IO.fdelete("missing.txt") + " ok=" + IO.fdelete("w2.txt")
      + " again=" + IO.fdelete("w2.txt") + " dir=" + IO.fdelete("emptydir"));
print("absolute=" + IO.fwrite(abs, "abs") + " " + show(IO.fread(abs)));
print("nodir fwrite=" + IO.fwrite("no/such/dir.txt", "t") + " fwritestr=" + IO.fwritestr("no/such/dir.txt", "t")
      + " fappend=" + IO.fappend("no/such/dir.txt", "t") + " fappendstr=" + IO.fappendstr("no/such/dir.txt", "t"));
print("throwing text=" + err(function () { return IO.fappend("a.txt", {toString: function () { throw "bad"; }}); }));
"""


def case_calls(tmp):
    s = os.path.join(tmp, "s")
    os.makedirs(os.path.join(s, "emptydir"))
    orvtest.write_files(s, {"z.bin": b"ab\0cd", "e.txt": "", "ten.txt": "0123456789"})
    other = os.path.join(tmp, "elsewhere.txt")
    orvtest.write_files(tmp, {"s/boot.js": CALLS % {"abs": repr(other)}})
    # Started from the parent folder with the script's absolute name: the
    # relative names land in the script's folder s/.
    r = orvtest.run_bounded(["-f", os.path.join(s, "boot.js")], "file calls", cwd=tmp)
    orvtest.expect_lines("\n".join([
        "fwrite empty=-1 number=-1 nothing=-1",
        "fwrite=5",
        "fwritestr number=1 empty=-1",
        "fappend=2,2 empty=-1",
        "fappendstr=2,2 object=1",
        'fread="hello" zero="ab" empty=undefined',
        "fread missing=undefined",
        "getfsize missing=0 empty=0 ten=10",
        'frename missing=false ok=true read="hello"',
        "fdelete missing=false ok=true again=false dir=true",
        'absolute=3 "abs"',
        "nodir fwrite=0 fwritestr=-1 fappend=-1 fappendstr=0",
        "throwing text=threw bad",
    ]) + "\n", "\n".join(r.lines("boot:0")[:13]) + "\n", "results")
    c = orvtest.Checks()
    for name in ("empty.txt", "num.txt", "none.txt", "n2.txt"):
        c(not os.path.exists(os.path.join(s, name)), "%s must not be created" % name, r)
    def content(name):
        with open(os.path.join(s, name), "rb") as f:
            return f.read()
    c(content("n.txt") == b"5", "fwritestr of 5", r)
    c(content("a.txt") == b"x\ny\n", "fappend twice: %r" % content("a.txt"), r)
    c(content("b.txt") == b"abab!", "fappendstr: %r" % content("b.txt"), r)
    c(not os.path.exists(os.path.join(s, "emptydir")), "fdelete of an empty folder", r)
    with open(other) as f:
        c(f.read() == "abs", "absolute name used unchanged", r)
    c(not os.path.exists(os.path.join(tmp, "w.txt")), "relative name resolved below the script's folder", r)
    missing = os.path.join(s, "missing.txt")
    c("int fileio_push_file_buffer(duk_context*, const char*) Error working with file %s: No such file or directory"
      % missing in r.err, "fread message", r)
    c("int duk_fwrite(duk_context*) Error opening file: No such file or directory" in r.err, "fwrite message", r)
    c("int duk_write_str(duk_context*) Error opening file: No such file or directory" in r.err,
      "fwritestr message", r)
    c(r.err.count("Error") == 3, "only fread, fwrite and fwritestr print", r)
    c.done(r)


# A file bigger than a task's heap: fread refuses it (the script's use of the
# undefined answer throws), and the file functions of this task and of
# another one still work (the lock was released).
BIG = FUNCS + r"""
print("big=" + err(function () { return IO.fread("big.bin").length; }));
print("after=" + IO.fappendstr("log.txt", "boot") + " " + show(IO.fread("log.txt")));
var t = createTask("other.js");
var w = timestamp();
while (System.ps().length > 1 && timestamp() - w < 10000) sleep(10);
print("other=" + show(IO.fread("log.txt")));
"""


def case_lock_released_after_engine_error(tmp):
    with open(os.path.join(tmp, "big.bin"), "wb") as f:
        f.write(b"x" * (40 << 20))
    r = orvtest.run_files(tmp, {"boot.js": BIG, "other.js": 'IO.fappendstr("log.txt", "+other");'},
                          "fread past the heap budget")
    lines = r.lines("boot:0")
    c = orvtest.Checks()
    c(lines[0].startswith("big=threw"), "the engine error reaches the script: " + lines[0], r)
    c('after=4 "boot"' in lines, "the same task uses the files again", r)
    c('other="boot+other"' in lines, "another task uses the files again", r)
    c.done(r)


# Two tasks appending at once: every line whole, none lost.
PAR = r"""
for (var i = 0; i < 300; i++) IO.fappend("p.txt", "%s-" + i + "-abcdefghijklmnopqrstuvwxyz");
"""


def case_two_tasks_append(tmp):
    boot = r"""
createTask("a.js"); createTask("b.js");
var w = timestamp();
while (System.ps().length > 1 && timestamp() - w < 20000) sleep(10);
print("done " + (System.ps().length == 1));
"""
    r = orvtest.run_files(tmp, {"boot.js": boot, "a.js": PAR % "a", "b.js": PAR % "b"}, "parallel appends")
    with open(os.path.join(tmp, "p.txt")) as f:
        lines = f.read().split("\n")
    c = orvtest.Checks()
    c("done true" in r.lines("boot:0"), "tasks ended", r)
    want = sorted(["%s-%d-abcdefghijklmnopqrstuvwxyz" % (t, i) for t in "ab" for i in range(300)])
    c(sorted(lines[:-1]) == want and lines[-1] == "", "every line whole", r)
    c.done(r)


# A FIFO without a reader: the write waits for one outside the file lock, so
# another task's file functions go on meanwhile, and a kill ends the wait.
def case_kill_during_fifo_write(tmp):
    os.mkfifo(os.path.join(tmp, "pipe"))
    # Once the child's thread sleeps between its tries to open the FIFO, the
    # boot task writes a file of its own: that write must not wait for the child.
    r = orvtest.kill_child(tmp, orvtest.NAME_THREAD + 'IO.fwrite("pipe", "x");', "fwrite of a FIFO without a reader",
                           ready='childSleeps() && IO.fwrite("other.txt", "free") == 4',
                           after='print("after=" + IO.fwrite("f.txt", "ok"));')
    if "after=2" not in r.lines("boot:0"):
        raise AssertionError("the file lock was not free after the kill\n" + r.dump())


# A FIFO whose reader holds it open and reads nothing: the write of 1 MiB
# fills the pipe and waits for room outside the file lock, so another task's
# write of a regular file returns at once meanwhile, and a kill ends the wait.
def case_kill_during_full_fifo_write(tmp):
    pipe = os.path.join(tmp, "pipe")
    os.mkfifo(pipe)
    full = os.path.join(tmp, "full")
    fd = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
    done = threading.Event()

    # The pipe is full once it holds its capacity: the writer then waits.
    # Should the child still write 10 s later (the boot task's write waiting
    # for it), the pipe is read dry so that the run ends and fails at once.
    def watch():
        size = fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ)
        while not done.wait(0.005):
            pending = fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0")
            if int.from_bytes(pending, sys.byteorder) >= size:
                open(full, "w").close()
                break
        if not done.wait(10):
            while not done.wait(0.005):
                try:
                    os.read(fd, 1 << 16)
                except BlockingIOError:
                    pass
    t = threading.Thread(target=watch, daemon=True)
    t.start()
    # The boot task writes a file of its own only once the child waits with a
    # full pipe; how long that write took is printed.
    helpers = r"""
var took = -1;
function timedWrite() {
    if (took >= 0) return true;
    var t0 = timestamp();
    var n = IO.fwrite("other.txt", "hello");
    took = timestamp() - t0;
    print("other=" + n);
    return true;
}
"""
    try:
        # The 1 MiB text doubles a string: twenty appends, cheap in every
        # build (a join of a million-element array takes seconds in the
        # sanitizer builds, inside the wait for the child, and cannot be
        # interrupted).
        r = orvtest.kill_child(tmp, 'var s = "x"; while (s.length < (1 << 20)) s += s; IO.fwrite("pipe", s);',
                               "fwrite of a full FIFO", ready='fileExists(%r) && timedWrite()' % full,
                               helpers=helpers, after='print("took=" + took);')
    finally:
        done.set()
        t.join(5)
        os.close(fd)
    lines = r.lines("boot:0")
    c = orvtest.Checks()
    c("other=5" in lines, "the other file was written", r)
    took = int(next((line for line in lines if line.startswith("took=")), "took=-1")[len("took="):])
    # A write of five bytes to a regular file. Waiting for the child, it
    # would take until the pipe is read dry, 10 s after it filled; 3 s leave
    # room for the slowest build on a loaded machine.
    c(0 <= took < 3000, "the other write took %d ms while the child waited" % took, r)
    with open(os.path.join(tmp, "other.txt")) as f:
        c(f.read() == "hello", "other.txt holds the text", r)
    c.done(r)


# A FIFO with a reader takes the text whole, every write function's way.
def case_fifo_with_reader(tmp):
    pipe = os.path.join(tmp, "pipe")
    os.mkfifo(pipe)
    got = []

    # Each write opens and closes the FIFO. The reader holds it open for
    # reading and writing the whole time, so that a write never meets a FIFO
    # whose reader is just closing after the end of the previous one's data.
    def reader():
        fd = os.open(pipe, os.O_RDWR)
        try:
            while len(b"".join(got)) < 10:
                got.append(os.read(fd, 64))
        finally:
            os.close(fd)
    t = threading.Thread(target=reader, daemon=True)
    t.start()
    r = orvtest.run_files(tmp, {"boot.js": 'print("fwrite=" + IO.fwrite("pipe", "hello") + " fappend="'
                                           ' + IO.fappend("pipe", "line"));'}, "FIFO with a reader")
    t.join(10)
    orvtest.expect_lines("fwrite=5 fappend=5\n", "\n".join(r.lines("boot:0")) + "\n", "answers")
    if b"".join(got) != b"helloline\n":
        raise AssertionError("the reader got %r\n%s" % (got, r.dump()))


# Two tasks writing more than the pipe holds to one FIFO at once: each text
# comes out whole, one after the other.
def case_two_tasks_write_one_fifo(tmp):
    pipe = os.path.join(tmp, "pipe")
    os.mkfifo(pipe)
    size = 1 << 18
    got = []

    def reader():
        fd = os.open(pipe, os.O_RDWR)
        try:
            while sum(map(len, got)) < 2 * size:
                got.append(os.read(fd, 4096))
        finally:
            os.close(fd)
    t = threading.Thread(target=reader, daemon=True)
    t.start()
    write = 'print("%%s=" + IO.fwrite("pipe", new Array(%d).join("%%s") + "%%s"));' % size
    boot = r"""
createTask("a.js"); createTask("b.js");
var w = timestamp();
while (System.ps().length > 1 && timestamp() - w < 20000) sleep(10);
print("done " + (System.ps().length == 1));
"""
    r = orvtest.run_files(tmp, {"boot.js": boot, "a.js": write % ("a", "a", "a"), "b.js": write % ("b", "b", "b")},
                          "two writes to one FIFO")
    t.join(10)
    data = b"".join(got)
    c = orvtest.Checks()
    c("done true" in r.lines("boot:0"), "tasks ended", r)
    c("a=%d" % size in r.task_output() and "b=%d" % size in r.task_output(), "both wrote everything", r)
    changes = sum(data[i] != data[i + 1] for i in range(len(data) - 1))
    c(len(data) == 2 * size and changes == 1, "the texts interleave: %d bytes, %d changes" % (len(data), changes), r)
    c.done(r)


# A write that fails, here on the device that is always full, answers each
# function's failure value, not the length of the text.
FULL = r"""
print("fwrite=" + IO.fwrite("/dev/full", "x") + " fwritestr=" + IO.fwritestr("/dev/full", "x")
      + " fappend=" + IO.fappend("/dev/full", "x") + " fappendstr=" + IO.fappendstr("/dev/full", "abcd"));
"""


def case_failed_writes(tmp):
    r = orvtest.run_files(tmp, {"boot.js": FULL}, "writes to a full device")
    orvtest.expect_lines("fwrite=0 fwritestr=0 fappend=-2 fappendstr=0\n", "\n".join(r.lines("boot:0")) + "\n",
                         "answers")
    for sig in ("int duk_fwrite(duk_context*)", "int duk_write_str(duk_context*)"):
        if "%s Error writing file: No space left on device" % sig not in r.err:
            raise AssertionError("no write failure message of %s\n%s" % (sig, r.dump()))


# Only regular files are read, and only when a task heap could hold them:
# directories, FIFOs and devices are refused at once (getfsize answers 0),
# and a large sparse file is refused before anything is allocated.
OTHERS = FUNCS + r"""
print("dir=" + show(IO.fread("emptydir")) + " " + IO.getfsize("emptydir"));
print("fifo=" + show(IO.fread("pipe")) + " " + IO.getfsize("pipe"));
print("device=" + show(IO.fread("/dev/zero")) + " " + IO.getfsize("/dev/zero"));
print("sparse=" + show(IO.fread("sparse.bin")) + " " + IO.getfsize("sparse.bin"));
print("heap=" + IO.fread("heap.txt").length + " " + IO.getfsize("heap.txt"));
"""


def case_only_regular_files_read(tmp):
    os.mkdir(os.path.join(tmp, "emptydir"))
    os.mkfifo(os.path.join(tmp, "pipe"))
    with open(os.path.join(tmp, "sparse.bin"), "wb") as f:
        f.truncate(3 << 30)
    with open(os.path.join(tmp, "heap.txt"), "wb") as f:
        f.write(b"y" * (1 << 20))
    r = orvtest.run_files(tmp, {"boot.js": OTHERS}, "reads of files that are not regular or too large")
    orvtest.expect_lines("\n".join([
        "dir=undefined 0",
        "fifo=undefined 0",
        "device=undefined 0",
        "sparse=undefined 3221225472",
        "heap=1048576 1048576",
    ]) + "\n", "\n".join(r.lines("boot:0")) + "\n", "answers")
    c = orvtest.Checks()
    sig = "int fileio_push_file_buffer(duk_context*, const char*) Error working with file "
    for name, why in (("emptydir", "Is a directory"), ("pipe", "not a regular file"),
                      ("sparse.bin", "3221225472 bytes, more than the 33554432 bytes of a task heap")):
        c("%s%s: %s" % (sig, os.path.join(tmp, name), why) in r.err, "message for %s" % name, r)
    c(sig + "/dev/zero: not a regular file" in r.err, "message for the device", r)
    c.done(r)


orvtest.run_cases([case_calls, case_lock_released_after_engine_error, case_two_tasks_append,
                   case_kill_during_fifo_write, case_kill_during_full_fifo_write, case_fifo_with_reader,
                   case_two_tasks_write_one_fifo, case_failed_writes, case_only_regular_files_read], prefix="orv-io-")
