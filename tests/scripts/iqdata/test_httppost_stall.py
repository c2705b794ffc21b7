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
    half second until the client goes or the server is closed. Once it has
    read a request it makes the file `flag`, when one is set."""

    def __init__(self):
        self.flag = None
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
        if self.flag:
            open(self.flag, "w").close()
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

ALONE = POST + r"""
print("post=" + d.httpPost("%(url)s"));
"""


def main():
    tmp = tempfile.mkdtemp(prefix="orv-post-stall-")
    server = Trickler()
    try:
        url = server.url()
        # The kill comes once the server has the whole upload and trickles.
        server.flag = os.path.join(tmp, "requested")
        orvtest.kill_child(tmp, POST + 'd.httpPost("%s");' % url, "kill during a stalled upload",
                           ready='fileExists("requested")')
        assert server.requests == 1, server.requests
        server.flag = None

        # Two bytes a second is far below the least speed a transfer must keep.
        start = time.time()
        r = orvtest.run_files(tmp, {"boot.js": ALONE % {"url": url}}, "upload to a server that trickles", deadline=120)
        took = time.time() - start
        assert "post=false" in r.lines("boot:0"), r.dump()
        sig = "bool VMSystem::performHTTPUpload(char*, char*, size_t)"
        orvtest.expect_lines("{{...}}\n%s error: unable to submit data to [%s]\n{{.*}}\n{{...}}" % (sig, url), r.err,
                             "standard error")
        print("gave up after %.1f s" % took)
    finally:
        server.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
