"""Opens of named FIFOs whose other end never comes: a killed task ends, a
stopped or deleted queue ends its writer, and a socket file is refused at
once. Every run has its own deadline, so that a wait that ignores the kill or
the stop fails here with the program's output instead of hanging."""
import os
import socket

import orvtest

DEADLINE = 90  # seconds a whole run may take (a wait that ignores the kill or the stop: never); each case needs far less

# The kill comes once the child waits in its open. A reader holds the FIFO
# open while it waits for a writer; a writer holds nothing while it waits for
# a reader, and is given a moment instead (the check holds whichever comes
# first, the kill or the open).
READING = 'programHolds("%s")'
WRITING = "timestamp() - w >= 200"

IQ = 'var d = new IQData("x"); d.setLength(64); d.setSampleRate(8000);'
REAL = 'var r = new FloatData("r"); r.setLength(64); r.setSampleRate(8000);'

# Operations that open a FIFO nobody opens from the other side.
KILLED = [
    ("save wav", IQ + 'd.saveToFile("pipe.wav");', WRITING),
    ("save raw", IQ + 'd.saveToFile("pipe.cf32");', WRITING),
    ("save real wav", REAL + 'r.saveToFile("pipe.wav");', WRITING),
    ("load raw", 'new IQData("x").loadFromFile("pipe.cf32");', READING % "pipe.cf32"),
    ("load wav", 'new IQData("x").loadFromFile("pipe.wav");', READING % "pipe.wav"),
    ("load block file", 'new IQData("x").loadFromFile("pipe.dat");', READING % "pipe.dat"),
    ("queue feed raw", 'Queues.create("feed").ReadFromFile("pipe.cf32");', READING % "pipe.cf32"),
    ("queue feed wav", 'Queues.create("feed").ReadFromFile("pipe.wav");', READING % "pipe.wav"),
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
// A moment for the writer to take the block and wait for a reader; the stop
// must end the writer whether it waits already or not.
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


def fifos(tmp):
    for name in ("pipe.wav", "pipe.cf32", "pipe.cs16", "pipe.dat"):
        os.mkfifo(os.path.join(tmp, name))


def killed_while_opening(tmp):
    fifos(tmp)
    for what, op, ready in KILLED:
        orvtest.kill_child(tmp, op, what, ready=ready, deadline=DEADLINE)


def stopped_while_opening(tmp):
    fifos(tmp)
    for what, name, stop in STOPS:
        r = orvtest.run_files(tmp, {"boot.js": STOPPED % {"file": name, "stop": stop}}, what, deadline=DEADLINE)
        assert "writer=true" in r.lines("boot:0"), (what, r.dump())
        assert "stopped, sending=false" in r.lines("boot:0"), (what, r.dump())


def socket_refused(tmp):
    socks = []
    for name in ("sock.cf32", "sock.cs16", "sock.wav"):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(os.path.join(tmp, name))
        socks.append(s)
    try:
        r = orvtest.run_files(tmp, {"boot.js": SOCKET}, "socket file", deadline=DEADLINE)
        out, err = r.task_output(), r.err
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


if __name__ == "__main__":
    orvtest.run_cases([killed_while_opening, stopped_while_opening, socket_refused], prefix="orv-fifo-wait-")
