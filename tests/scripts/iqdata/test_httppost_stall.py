"""IQData.httpPost to a server that takes the upload and then answers two
bytes a second, for ever: a kill of the task ends the transfer, and without a
kill the transfer gives up once it has moved too little for too long. Each run
has its own deadline."""
import os
import shutil
import socket
import tempfile
import threading
import time

import orvtest


class Trickler:
    """Reads one request with its body, then sends a status line a byte every
    half second until the client goes or the server is closed."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.closing = threading.Event()
        self.requests = 0
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def url(self):
        return "http://127.0.0.1:%d/up" % self.port

    def serve(self):
        while not self.closing.is_set():
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(c,), daemon=True).start()

    def answer(self, c):
        data = b""
        while b"\r\n\r\n" not in data:
            b = c.recv(4096)
            if not b:
                c.close()
                return
            data += b
        head, body = data.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        while len(body) < length:
            b = c.recv(4096)
            if not b:
                break
            body += b
        self.requests += 1
        try:
            for ch in b"HTTP/1.1 200 OK\r\nX-Slow: " + b"x" * 100000:
                if self.closing.wait(0.5):
                    break
                c.send(bytes([ch]))
        except OSError:
            pass  # the client gave up
        c.close()

    def close(self):
        self.closing.set()
        self.sock.close()


POST = r"""
var d = new IQData("x");
d.setLength(16);
d.setSampleRate(8000);
"""

KILLER = r"""
MBoxCreate("w");
var child = createTask("child.js");
MBoxPopWait("w", 10000);
sleep(500);
var t = timestamp();
System.kill(child);
while (System.ps().length > 1 && timestamp() - t < 10000) sleep(10);
print("child ended=" + (System.ps().length == 1));
"""

CHILD = POST + r"""
MBoxPost("w", "calling");
d.httpPost("%(url)s");
print("not reached");
"""

ALONE = POST + r"""
print("post=" + d.httpPost("%(url)s"));
"""


def run(tmp, files, what, deadline):
    for name, text in files.items():
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
    r = orvtest.run_bounded(["-f", "boot.js"], what, cwd=tmp, deadline=deadline)
    assert r.status == 0, (what, r.status, r.out, r.err)
    return r.task_output(), r.err


def main():
    tmp = tempfile.mkdtemp(prefix="orv-post-stall-")
    server = Trickler()
    try:
        url = server.url()
        out, err = run(tmp, {"boot.js": KILLER, "child.js": CHILD % {"url": url}}, "kill during a stalled upload", 30)
        assert "(boot:0)> child ended=true" in out, (out, err)
        assert "not reached" not in out, out
        assert server.requests == 1, server.requests

        # Two bytes a second is far below the least speed a transfer must keep.
        start = time.time()
        out, err = run(tmp, {"boot.js": ALONE % {"url": url}}, "upload to a server that trickles", 120)
        took = time.time() - start
        assert "(boot:0)> post=false" in out, (out, err)
        sig = "bool VMSystem::performHTTPUpload(char*, char*, size_t)"
        orvtest.expect_lines("{{...}}\n%s error: unable to submit data to [%s]\n{{.*}}\n{{...}}" % (sig, url), err,
                             "standard error")
        print("gave up after %.1f s" % took)
    finally:
        server.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
