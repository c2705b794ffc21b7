"""IO.HTTPGet and IO.HTTPPost against a python3 http.server on 127.0.0.1
that records what it was sent."""
import http.server
import tempfile
import threading

import orvtest

REQUESTS = []
RELEASE = threading.Event()

BODIES = {
    "/five": b"hello",
    "/bin": b"a\0b\xffc",
    "/big": b"x" * 300000,
    "/limit": b"y" * 262142,
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, extra=()):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self, body=b""):
        REQUESTS.append((self.command, self.path, dict(self.headers), body))

    def do_GET(self):
        self.record()
        if self.path in BODIES:
            self.answer(200, BODIES[self.path])
        elif self.path == "/slow":
            RELEASE.wait(10)  # past the client's 2 s limit
            self.answer(200, b"late")
        elif self.path == "/redirect":
            self.answer(302, b"", [("Location", "/five")])
        else:
            self.answer(404, b"not here")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        self.answer(200, b"posted:" + body)


SCRIPT = r"""
var base = "%(base)s";
function show(v) { return v === undefined ? "undefined" : JSON.stringify(v); }
function bytes(b) { var a = []; for (var i = 0; i < b.length; i++) a.push(b[i]); return a.join(","); }
var b = IO.HTTPGet(base + "/five");
print("buffer " + (b instanceof Uint8Array || Duktape.info(b).type == 7) + " " + b.length + " " + bytes(b));
print("string " + show(IO.HTTPGet(base + "/five", true)));
var bin = IO.HTTPGet(base + "/bin");
print("binary " + bin.length + " " + bytes(bin));
print("binary string " + show(IO.HTTPGet(base + "/bin", true)));
print("none " + show(IO.HTTPGet()) + " number " + show(IO.HTTPGet(5)));
print("404 " + show(IO.HTTPGet(base + "/missing")));
print("redirect " + show(IO.HTTPGet(base + "/redirect", true)));
print("big " + show(IO.HTTPGet(base + "/big")));
print("limit " + IO.HTTPGet(base + "/limit").length);
print("post " + show(IO.HTTPPost(base + "/p", "a=1")));
print("post not string " + show(IO.HTTPPost(base + "/five", 5)));
var t = timestamp();
print("slow " + show(IO.HTTPGet(base + "/slow", true)));
print("closed " + show(IO.HTTPGet("http://127.0.0.1:%(closed)d/", true)));
"""


def main():
    with orvtest.Server(Handler) as server, tempfile.TemporaryDirectory(prefix="orv-http-") as tmp:
        base = "http://127.0.0.1:%d" % server.port
        # The client drops the connections of the refused answers: no traces.
        server.httpd.handle_error = lambda *args: None
        try:
            r = orvtest.run_files(tmp, {"boot.js": SCRIPT % {"base": base, "closed": orvtest.closed_port()}},
                                  "HTTP requests")
        finally:
            RELEASE.set()
        orvtest.expect_lines("\n".join([
            "buffer true 6 104,101,108,108,111,0",
            'string "hello"',
            "binary 6 97,0,98,255,99,0",
            'binary string "a"',
            "none undefined number undefined",
            "404 undefined",
            "redirect undefined",
            "big undefined",
            "limit 262143",
            'post "posted:a=1"',
            'post not string "hello"',
            "slow undefined",
            "closed undefined",
        ]) + "\n", "\n".join(r.lines("boot:0")) + "\n", "answers")
        c = orvtest.Checks()
        paths = [(m, p) for m, p, _, _ in REQUESTS]
        c(("GET", "/five") in paths and paths.count(("GET", "/five")) == 3, "GETs of /five: %r" % paths, r)
        c(("POST", "/p") in paths, "HTTPPost sends a POST", r)
        post = [q for q in REQUESTS if q[0] == "POST"]
        c(len(post) == 1 and post[0][3] == b"a=1", "the POST body: %r" % post, r)
        c(all(q[2].get("User-Agent") == "Pellmote 1.0" for q in REQUESTS), "User-Agent of every request", r)
        # Transport failures print two lines; a 404 or a redirect prints nothing.
        head = "char* http_request(char*, char*) error: unable to request data from ["
        c(r.err.count(head) == 4, "four failed transfers (number, big, slow, closed)", r)
        c(head + base + "/big]" in r.err and head + base + "/slow]" in r.err, "messages name the URL", r)
        c("/missing" not in r.err and "/redirect" not in r.err, "no message for an answer other than 200", r)
        c("Timeout was reached" in r.err, "the time-out's reason", r)
        c.done(r)


main()
