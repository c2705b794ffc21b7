"""IO.FTPSend against a pyftpdlib server on 127.0.0.1: uploads in active
and passive mode compared byte for byte, the option and file codes, and the
failures of a transfer."""
import logging
import os
import socket
import tempfile
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer

import orvtest

USER = "ham op"
PASSWORD = "p@ss:w/rd#1"  # characters that would break a URL


def start_server(home):
    logging.basicConfig(level=logging.ERROR)
    auth = DummyAuthorizer()
    auth.add_user(USER, PASSWORD, home, perm="elradfmw")
    handler = type("Handler", (FTPHandler,), {"authorizer": auth, "passive_ports": None})
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True)
    thread.start()
    return server, thread


SCRIPT = r"""
var o = {host: "127.0.0.1:%(port)d", user: %(user)r, password: %(password)r};
function opts(extra) { var r = {}; for (var k in o) r[k] = o[k]; for (var k in extra) r[k] = extra[k]; return r; }
print("passive=" + IO.FTPSend(opts({destination_folder: "/up", passive: true}), "data.bin"));
print("active=" + IO.FTPSend(opts({}), "data.bin"));
print("spaced=" + IO.FTPSend(opts({destination_folder: "up/deep er", passive: true}), "sub/my file.bin"));
print("empty=" + IO.FTPSend(opts({passive: true}), "empty.bin"));
print("codes=" + [IO.FTPSend({user: "u", password: "p"}, "data.bin"),
                  IO.FTPSend({host: "127.0.0.1", password: "p"}, "data.bin"),
                  IO.FTPSend({host: "127.0.0.1", user: "u"}, "data.bin"),
                  IO.FTPSend(opts({}), ""),
                  IO.FTPSend(opts({}), "missing.bin"),
                  IO.FTPSend(opts({}), "folder"), IO.FTPSend(opts({}), "fifo"),
                  IO.FTPSend("not options", "data.bin"),
                  IO.FTPSend({host: 1, user: "u", password: "p"}, "data.bin"),
                  IO.FTPSend({host: "h", user: ["u"], password: "p"}, "data.bin"),
                  IO.FTPSend({host: "h", user: "u", password: 7}, "data.bin")].join(","));
print("wrong password=" + IO.FTPSend(opts({password: "nope", passive: true}), "data.bin"));
print("missing folder=" + IO.FTPSend(opts({destination_folder: "nowhere", passive: true}), "data.bin"));
print("folder not string=" + IO.FTPSend(opts({destination_folder: 5, passive: true}), "small.bin"));
print("closed port=" + IO.FTPSend(opts({host: "127.0.0.1:%(closed)d"}), "data.bin"));
"""


def main():
    with tempfile.TemporaryDirectory(prefix="orv-ftp-") as tmp:
        home = os.path.join(tmp, "home")
        os.makedirs(os.path.join(home, "up", "deep er"))
        work = os.path.join(tmp, "work")
        os.makedirs(os.path.join(work, "sub"))
        os.makedirs(os.path.join(work, "folder"))
        os.makedirs(os.path.join(work, "s"))
        os.mkfifo(os.path.join(work, "fifo"))
        data = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(300000))
        orvtest.write_files(work, {"data.bin": data, "sub/my file.bin": data[:1000], "empty.bin": b"",
                                   "small.bin": b"small"})
        server, thread = start_server(home)
        try:
            port = server.address[1]
            orvtest.write_files(work, {"s/boot.js": SCRIPT % {"port": port, "user": USER, "password": PASSWORD,
                                                              "closed": orvtest.closed_port()}})
            # The script lives in s/; the local names are taken relative to
            # the working folder.
            r = orvtest.run_bounded(["-f", "s/boot.js"], "FTP uploads", cwd=work, deadline=120)
        finally:
            server.close_all()
            thread.join(10)
        orvtest.expect_lines("\n".join([
            "passive=1",
            "active=1",
            "spaced=1",
            "empty=1",
            "codes=-1,-2,-3,-4,-5,-5,-5,-1,-1,-2,-3",
            "wrong password=-6",
            "missing folder=-6",
            "folder not string=1",
            "closed port=-6",
        ]) + "\n", "\n".join(r.lines("boot:0")) + "\n", "answers")

        def remote(name):
            with open(os.path.join(home, name), "rb") as f:
                return f.read()
        c = orvtest.Checks()
        c(remote("up/data.bin") == data, "passive upload into up/ (leading slash dropped)", r)
        c(remote("data.bin") == data, "active upload into the login folder", r)
        c(remote("up/deep er/my file.bin") == data[:1000], "escaped folder and name", r)
        c(remote("empty.bin") == b"", "empty file", r)
        c(remote("small.bin") == b"small", "a folder that is not a string counts as missing", r)
        c(not os.path.exists(os.path.join(home, "nowhere")), "no folder is made", r)
        c(r.err.count("curl_easy_perform() failed: ") == 3, "three failed transfers print", r)
        c("Login denied" in r.err, "the login failure's reason", r)
        c(PASSWORD not in r.err + r.out and "nope" not in r.err + r.out, "no password printed", r)
        c.done(r)


main()
