"""UDPEndpoint datagrams received by a python socket on 127.0.0.1."""
import socket
import tempfile

import numpy as np

import orvtest

SCRIPT = r"""
var port = %(port)d;
var u = new UDPEndpoint("127.0.0.1", port);
var d = new IQData("u");
d.setLength(100);
var v = new Float32Array(200);
for (var i = 0; i < 200; i++) v[i] = (i %% 2 ? -1 : 1) * i / 7;
d.setSamples(0, v);
print("send=" + u.sendCF32IQ(d));
var e = new IQData("e");
e.setLength(0);
print("empty=" + u.sendCF32IQ(e) + " noblock=" + u.sendCF32IQ(new IQData()) + " notiq=" + u.sendCF32IQ({}));
var big = new IQData("big");
big.setLength(10000);  // 80,000 bytes: more than one datagram holds
print("big=" + u.sendCF32IQ(big));
var two = d.part(0, 3);
print("part=" + u.sendCF32IQ(two));
print("close=" + u.close() + " after=" + u.sendCF32IQ(d));
function err(f) { try { f(); return "none"; } catch (x) { return x; } }
print(err(function () { new UDPEndpoint("127.0.0.1"); }));
print(err(function () { new UDPEndpoint(1, port); }));
print(err(function () { new UDPEndpoint("127.0.0.1", "5000"); }));
print(err(function () { new UDPEndpoint("not.an.address", port); }));
print(err(function () { new UDPEndpoint("127.0.0.1", 0); }));
print(err(function () { new UDPEndpoint("127.0.0.1", 70000); }));
print(err(function () { u.sendCF32IQ(); }));
print(err(function () { UDPEndpoint("127.0.0.1", port); }).name);
print("alive");
"""


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tmp = tempfile.TemporaryDirectory(prefix="orv-udp-")
    try:
        sock.bind(("127.0.0.1", 0))
        sock.settimeout(10)
        port = sock.getsockname()[1]
        r = orvtest.run_files(tmp.name, {"s.js": SCRIPT % {"port": port}}, "datagrams", main="s.js")
        got = r.lines("boot:0")
        assert got == [
            "send=true",
            "empty=true noblock=false notiq=false",
            "big=false",
            "part=true",
            "close=true after=false",
            "Class UDPEndpoint : constructor expects arguments ",
            "Class UDPEndpoint : constructor expects a String as first argument",
            "Class UDPEndpoint : constructor expects a number as second argument",
            "Class UDPEndpoint : constructor expects a dotted IPv4 address as first argument",
            "Class UDPEndpoint : constructor expects a number as second argument",
            "Class UDPEndpoint : constructor expects a number as second argument",
            "Runtime Error UDPEndpoint::sendIQ( IQData ) needs IQData parameter",
            "TypeError",
            "alive",
        ], "\n".join(got)
        want = np.array([(-1 if i % 2 else 1) * i / 7 for i in range(200)], np.float32)
        first, _ = sock.recvfrom(65536)
        assert len(first) == 800, len(first)
        assert np.array_equal(np.frombuffer(first, "<f4"), want)
        second, _ = sock.recvfrom(65536)
        assert np.array_equal(np.frombuffer(second, "<f4"), want[:6]), second
        sock.settimeout(0.2)
        try:
            extra = sock.recvfrom(65536)
            raise AssertionError("unexpected datagram of %d bytes" % len(extra[0]))
        except socket.timeout:
            pass
    finally:
        sock.close()
        tmp.cleanup()
    print("ok")


if __name__ == "__main__":
    main()
