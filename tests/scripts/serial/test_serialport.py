"""SerialPort through a socat pty pair: integrity of 200 KB echoed back,
binary bytes arriving unchanged, the three reads, a flooding peer that the
script never reads (close still returns), a kill while a read waits, the
answers to bad arguments and devices, reads at a full heap that keep the
chunk they cannot hand over for the next read, and 16-bit values that arrive
whole and in order whatever sizes their pieces have."""
import json
import os
import select
import threading
import time

import orvtest
from serialpeer import PtyPair

ERR = 'function err(f) { try { return "none: " + f(); } catch (x) { return String(x); } }\n'


class Peer(threading.Thread):
    """Runs `behaviour(pair, stop)` on a thread while the program runs."""

    def __init__(self, pair, behaviour):
        super().__init__(daemon=True)
        self.pair, self.behaviour, self.stop = pair, behaviour, threading.Event()
        self.error = None

    def run(self):
        try:
            self.behaviour(self.pair, self.stop)
        except Exception as e:  # reported by the case
            self.error = e

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.join(10)


def expect(expected, r):
    got = r.lines("boot:0")
    if got != expected:
        raise AssertionError("expected:\n%s\n--- got:\n%s\n%s" % ("\n".join(expected), "\n".join(got), r.dump()))


def read_some(pair, stop, timeout=0.05):
    r, _, _ = select.select([pair.fd], [], [], timeout)
    if not r:
        return b""
    try:
        return os.read(pair.fd, 65536)
    except OSError:
        return b""


def echo(pair, stop):
    while not stop.is_set():
        data = read_some(pair, stop)
        if data:
            pair.write(data)


def run_with(tmp, behaviour, script, what, deadline=90):
    with PtyPair(tmp) as pair:
        orvtest.write_files(tmp, {"s.js": 'var DEV = "%s";\n%s%s' % (pair.device, ERR, script)})
        with Peer(pair, behaviour) as peer:
            r = orvtest.run_bounded(["-f", "s.js"], what, cwd=tmp, deadline=deadline)
        if peer.error:
            raise AssertionError("%s: peer failed: %r" % (what, peer.error))
    if r.status != 0:
        raise AssertionError("%s: exit status %d\n%s" % (what, r.status, r.dump()))
    return r


INTEGRITY = r"""
var p = new SerialPort("echo");
print("open=" + p.open(DEV, 115200));
var total = 200 * 1024, piece = 2048, expected = "", got = "";
var alphabet = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
for (var k = 0; k < total / piece; k++) {
    var s = "";
    for (var i = 0; i < piece; i++) s += alphabet.charAt((i * 7 + k) % alphabet.length);
    expected += s;
    if (!p.writePort(s)) print("write refused");
    while (p.hasData()) got += p.readPort();
}
var t = timestamp();
while (got.length < total && timestamp() - t < 30000) {
    if (p.hasData()) got += p.readPort(); else sleep(5);
}
print("received=" + got.length + " same=" + (got === expected));
print("close=" + p.close());
"""


def integrity(tmp):
    r = run_with(tmp, echo, INTEGRITY, "200 KB echo")
    expect(["open=true", "received=204800 same=true", "close=true"], r)


# The peer answers each command line of the script with bytes of its own.
REPLIES = {
    b"bin\n": bytes(range(256)) * 4,  # CR, LF, XON, XOFF, zero bytes and all the others
    b"five\n": b"12345",
    b"zero\n": b"ab\x00cd",
    b"i16\n": b"\x01\x02\x03\x04",
}


def replier(pair, stop):
    buf = b""
    while not stop.is_set():
        buf += read_some(pair, stop)
        for cmd, reply in REPLIES.items():
            if buf.startswith(cmd):
                buf = buf[len(cmd):]
                pair.write(reply)


READS = r"""
var p = new SerialPort("reads");
print("open=" + p.open(DEV, 19200));
function waitData() { var t = timestamp(); while (!p.hasData() && timestamp() - t < 10000) sleep(5); return p.hasData(); }
p.writePort("bin\n");
var bytes = [];
var t = timestamp();
while (bytes.length < 1024 && timestamp() - t < 10000) {
    if (!waitData()) break;
    var a = p.readBytes();
    for (var i = 0; i < a.length; i++) bytes.push(a[i]);
}
var ok = bytes.length == 1024;
for (var i = 0; ok && i < 1024; i++) ok = bytes[i] == (i % 256);
print("binary " + bytes.length + " unchanged=" + ok);
p.writePort("five\n");
print("hasData=" + waitData());
var five = p.readBytes();
print("five " + (five instanceof Uint8Array) + " " + five.length + " " + Array.prototype.join.call(five, ",") + " hasData=" + p.hasData());
p.writePort("zero\n");
waitData();
print("zero [" + p.readPort() + "]");
p.writePort("i16\n");
waitData();
var w = p.readInt16();
print("int16 " + (w instanceof Uint16Array) + " " + Array.prototype.join.call(w, ","));
print("second open=" + p.open(DEV));
print("close=" + p.close() + " reopen=" + p.open(DEV, 57600));
p.writePort("five\n");
waitData();
print("after reopen " + p.readBytes().length);
print("close=" + p.close() + " " + p.close());
"""


def reads(tmp):
    r = run_with(tmp, replier, READS, "reads")
    expect(["open=true", "binary 1024 unchanged=true", "hasData=true",
                          "five true 5 49,50,51,52,53 hasData=false", "zero [ab]", "int16 true 513,1027",
                          "second open=false", "close=true reopen=true", "after reopen 5", "close=true true"],
                         r)
    if r.err.strip():
        raise AssertionError("unexpected messages:\n" + r.err)


def flood(pair, stop):
    chunk = b"F" * 4096
    while not stop.is_set():
        _, w, _ = select.select([], [pair.fd], [], 0.05)
        if w:
            try:
                os.write(pair.fd, chunk)
            except BlockingIOError:
                pass


FLOOD = r"""
var p = new SerialPort("flood");
print("open=" + p.open(DEV, 115200));
var t = timestamp();
while (!p.hasData() && timestamp() - t < 10000) sleep(5);
print("hasData=" + p.hasData());
// The script reads nothing: the receive queue fills and the reader waits.
t = timestamp();
while (timestamp() - t < 500) sleep(50);
print("close=" + p.close());
print("open again=" + p.open(DEV) + " close=" + p.close());
"""


def flooding_peer(tmp):
    r = run_with(tmp, flood, FLOOD, "close under a flood", deadline=60)
    expect(["open=true", "hasData=true", "close=true", "open again=true close=true"], r)


def kill_while_reading(tmp):
    with PtyPair(tmp) as pair:
        # Killed once the read waits (state 3).
        orvtest.kill_child(tmp, 'var p = new SerialPort("k"); p.open("%s"); p.readPort();' % pair.device,
                           "kill during readPort", ready="childBlocked()")


ANSWERS = r"""
var p = new SerialPort("bad");
print(err(function () { return p.open(); }));
print(err(function () { return p.open(DEV, 300); }));
print(err(function () { return p.open(DEV, "fast"); }));
print(err(function () { return p.open(42); }));
print("missing " + p.open("/nonexistent/ttyX"));
print("fifo " + p.open(FIFO));
print("last [" + p.getLastErrorMsg() + "]");
print("before open write=" + p.writePort("x") + " read=[" + p.readPort() + "] bytes=[" + p.readBytes() + "] has=" + p.hasData());
print("close never opened " + p.close());
print("open=" + p.open(DEV) + " empty write=" + p.writePort(""));
print(err(function () { return p.writePort(); }));
p.close();
var none = new SerialPort(5);
print("no native: open=" + none.open("x") + " close=" + none.close() + " write=" + none.writePort("a") +
      " has=" + none.hasData() + " read=" + none.readPort() + " bytes=" + none.readBytes() +
      " int16=" + none.readInt16() + " last=" + none.getLastErrorMsg());
print(err(function () { return SerialPort("x"); }).split(":")[0]);
"""


def answers(tmp):
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    r = run_with(tmp, lambda pair, stop: stop.wait(), ('var FIFO = "%s";\n' % fifo) + ANSWERS, "answers")
    expect([
        "SerialPort::open() error check parameters.",
        "SerialPort::open() Speed parameter not valid (1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
        "230400, 460800)",
        "TypeError: number required, found 'fast' (stack index 1)",
        "TypeError: string required, found 42 (stack index 0)",
        "missing false",
        "fifo false",
        "last []",
        "before open write=false read=[] bytes=[] has=false",
        "close never opened true",
        "open=true empty write=false",
        "TypeError: string required, found undefined (stack index 0)",
        "no native: open=false close=false write=undefined has=false read=false bytes=false int16=false last=undefined",
        "TypeError",
    ], r)
    for message in ["Error 2 from open: No such file or directory", "Error 25 from tcgetattr: Inappropriate ioctl for device"]:
        if message not in r.err:
            raise AssertionError("missing message %r\n%s" % (message, r.dump()))


# Eight chunks of 3,003 bytes, sent on "go", and "END" on "end".
CHUNKS = [bytes([ord("a") + k]) * 3003 for k in range(8)]


def chunk_sender(pair, stop):
    buf = b""
    while not stop.is_set():
        buf += read_some(pair, stop)
        if buf.startswith(b"go\n"):
            buf = buf[3:]
            for c in CHUNKS:
                pair.write(c)
        elif buf.startswith(b"end\n"):
            buf = buf[4:]
            pair.write(b"END")


# Reads in a full heap, failing: the chunk a read could not hand over is the
# next read's. The heap is filled with large strings, then with strings of
# 1,500 bytes, so that a chunk's string does not fit while the call of the
# read does. A read can still succeed once a collection has freed what the
# failed ones left (the machine decides when): what it hands over goes into a
# slot made before the heap was filled, which takes it without allocating.
FULL_HEAP_READS = r"""
var p = new SerialPort("full");
print("open=" + p.open(DEV, 115200));
p.writePort("go\n");
var big = [], rows = null, failed = 0, got = "", t = timestamp();
var kept = ["", "", "", "", "", "", "", ""];
while (!p.hasData() && timestamp() - t < 10000) sleep(5);
try { for (;;) big.push('x'.repeat(1 << 20) + big.length); } catch (e) { }
try { for (var i = 0; ; i++) rows = {next: rows, s: 'y'.repeat(1500) + i}; } catch (e) { }
for (var k = 0; k < 8; k++) { try { if (p.hasData()) kept[k] = p.readPort(); } catch (e) { failed++; } }
big = null; rows = null;
got = kept.join("");
print("reads failed at the full heap=" + (failed > 0));
p.writePort("end\n");
t = timestamp();
while (got.slice(-3) != "END" && timestamp() - t < 30000) {
    if (p.hasData()) got += p.readPort(); else sleep(5);
}
print("received=" + got.length);
var sent = ""; for (var c = 0; c < 8; c++) sent += String.fromCharCode(97 + c).repeat(3003);
print("same=" + (got === sent + "END"));
print("close=" + p.close());
"""


def no_chunk_lost_at_a_full_heap(tmp):
    r = run_with(tmp, chunk_sender, FULL_HEAP_READS, "reads at a full heap", deadline=240)
    expect(["open=true", "reads failed at the full heap=true", "received=24027", "same=true", "close=true"], r)


# 16-bit values 0, 1, 2, ... little-endian, sent on "case K\n" in pieces of
# the case's size, paced as a 115,200-baud line carries them (ten bit times a
# byte), or as fast as the pty takes them (pace None).
INT16_CASES = [(63, 10000, True), (1, 1000, True), (2, 1000, True), (3, 3000, True), (64, 10000, True),
               (4095, 20000, True), (65536, 500000, False)]


def int16_sender(pair, stop):
    buf = b""
    while not stop.is_set():
        buf += read_some(pair, stop)
        if b"\n" not in buf:
            continue
        line, buf = buf.split(b"\n", 1)
        piece, count, paced = INT16_CASES[int(line.split()[1])]
        data = b"".join((v & 0xFFFF).to_bytes(2, "little") for v in range(count))
        start = time.monotonic()
        for at in range(0, len(data), piece):
            if paced:
                due = start + at * 10 / 115200
                while time.monotonic() < due:
                    time.sleep(max(0.0, min(0.01, due - time.monotonic())))
            pair.write(data[at:at + piece])


INT16_READS = r"""
var p = new SerialPort("int16");
print("open=" + p.open(DEV, 115200));
var cases = %s;
for (var k = 0; k < cases.length; k++) {
    var want = cases[k], n = 0, bad = -1, t = timestamp(), reads = 0, odd = 0;
    p.writePort("case " + k + "\n");
    // Values that stop coming end the case: 60 s beyond the last one.
    while (n < want && bad < 0 && timestamp() - t < 60000) {
        if (!p.hasData()) { sleep(2); continue; }
        var a = p.readInt16();
        if (!(a instanceof Uint16Array)) { bad = n; break; }
        reads++;
        for (var i = 0; i < a.length; i++, n++) if (a[i] != (n & 0xFFFF)) { bad = n; break; }
        t = timestamp();
    }
    print("case " + k + " values=" + n + " first wrong=" + bad + " reads>1=" + (reads > 1));
}
print("close=" + p.close());
"""


def int16_values_whole_and_in_order(tmp):
    script = INT16_READS % json.dumps([count for _, count, _ in INT16_CASES])
    r = run_with(tmp, int16_sender, script, "readInt16 of odd and even pieces", deadline=400)
    expect(["open=true"] + ["case %d values=%d first wrong=-1 reads>1=true" % (k, count)
                            for k, (_, count, _) in enumerate(INT16_CASES)] + ["close=true"], r)


orvtest.run_cases([integrity, reads, flooding_peer, kill_while_reading, answers, no_chunk_lost_at_a_full_heap,
                   int16_values_whole_and_in_order],
                  prefix="orv-serial-")
