"""Opens of named FIFOs whose other end never comes: a killed task ends, a
stopped or deleted queue ends its writer, and a socket file is refused at
once. Every run has its own deadline, so that a wait that ignores the kill or
the stop fails here with the program's output instead of hanging."""
import os
import shutil
import socket
import tempfile

import orvtest

DEADLINE = 30  # seconds a whole run may take; each case needs far less

# The boot task starts the child, waits until it is about to call the
# operation, kills it and waits (with its own deadline) for it to end.
KILLER = r"""
MBoxCreate("w");
var child = createTask("child.js");
MBoxPopWait("w", 10000);
sleep(200);
var t = timestamp();
System.kill(child);
while (System.ps().length > 1 && timestamp() - t < 10000) sleep(10);
print("child ended=" + (System.ps().length == 1));
"""

CHILD = r"""
MBoxPost("w", "calling");
%s
print("not reached");
"""

IQ = 'var d = new IQData("x"); d.setLength(64); d.setSampleRate(8000);'
REAL = 'var r = new FloatData("r"); r.setLength(64); r.setSampleRate(8000);'

# Operations that open a FIFO nobody opens from the other side.
KILLED = [
    ("save wav", IQ + 'd.saveToFile("pipe.wav");'),
    ("save raw", IQ + 'd.saveToFile("pipe.cf32");'),
    ("save real wav", REAL + 'r.saveToFile("pipe.wav");'),
    ("load raw", 'new IQData("x").loadFromFile("pipe.cf32");'),
    ("load wav", 'new IQData("x").loadFromFile("pipe.wav");'),
    ("load block file", 'new IQData("x").loadFromFile("pipe.dat");'),
    ("queue feed raw", 'Queues.create("feed").ReadFromFile("pipe.cf32");'),
    ("queue feed wav", 'Queues.create("feed").ReadFromFile("pipe.wav");'),
]

# A queue writer whose first block waits for a reader of the FIFO: the stop
# ends that wait.
STOPPED = r"""
var q = Queues.create("out");
print("writer=" + q.writeToFile("%(file)s"));
var d = new IQData("x");
d.setLength(64);
d.setSampleRate(8000);
q.enqueue(d);
sleep(200);
%(stop)s
print("stopped, sending=" + q.isSendingToFile());
"""

STOPS = [
    ("stop wav", "pipe.wav", "q.stop();"),
    ("delete wav", "pipe.wav", 'print("deleted=" + Queues.delete("out"));'),
    ("stop raw", "pipe.cs16", "q.stop();"),
]

SOCKET = r"""
var d = new IQData("x");
d.setLength(64);
d.setSampleRate(8000);
print("save raw=" + d.saveToFile("sock.cf32"));
print("queue raw=" + Queues.create("s").writeToFile("sock.cs16"));
print("save wav=" + d.saveToFile("sock.wav"));
print("queue wav=" + Queues.create("w").writeToFile("sock.wav"));
"""


def run(tmp, files, what):
    """Runs boot.js in tmp; the stdout after the start-up lines and stderr."""
    for name, text in files.items():
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
    r = orvtest.run_bounded(["-f", "boot.js"], what, cwd=tmp, deadline=DEADLINE)
    assert r.status == 0, (what, r.status, r.out, r.err)
    return r.task_output(), r.err


def fifos(tmp):
    for name in ("pipe.wav", "pipe.cf32", "pipe.cs16", "pipe.dat"):
        os.mkfifo(os.path.join(tmp, name))


def killed_while_opening(tmp):
    fifos(tmp)
    for what, op in KILLED:
        out, err = run(tmp, {"boot.js": KILLER, "child.js": CHILD % op}, what)
        assert "(boot:0)> child ended=true" in out, (what, out, err)
        assert "not reached" not in out, (what, out)


def stopped_while_opening(tmp):
    fifos(tmp)
    for what, name, stop in STOPS:
        out, err = run(tmp, {"boot.js": STOPPED % {"file": name, "stop": stop}}, what)
        assert "(boot:0)> writer=true" in out, (what, out, err)
        assert "(boot:0)> stopped, sending=false" in out, (what, out, err)


def socket_refused(tmp):
    socks = []
    for name in ("sock.cf32", "sock.cs16", "sock.wav"):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(os.path.join(tmp, name))
        socks.append(s)
    try:
        out, err = run(tmp, {"boot.js": SOCKET}, "socket file")
    finally:
        for s in socks:
            s.close()
    # (the WAV writer reports its attempt to create the file on stdout)
    orvtest.expect_lines("(boot:0)> save raw=false\n"
                         "(boot:0)> queue raw=false\n"
                         "{{...}}\n"
                         "(boot:0)> save wav=false\n"
                         "(boot:0)> queue wav=false\n"
                         "{{...}}", out)
    # (IQData paths are used as given, queue paths resolved by the script's place)
    sig = "virtual void FlatIQFileWriter::append(CpxBlock*, int)"
    orvtest.expect_lines("{{...}}\n"
                         "%(s)s() cannot open file for append/writing: sock.cf32\n"
                         "%(s)s() cannot open file for append/writing: %(d)s/sock.cs16\n"
                         "{{...}}" % {"s": sig, "d": tmp}, err, "standard error")


def main():
    for t in (killed_while_opening, stopped_while_opening, socket_refused):
        tmp = tempfile.mkdtemp(prefix="orv-fifo-wait-")
        try:
            t(tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
