"""IO.SFTPSend against a private sshd on 127.0.0.1 (see sshdfixture.py):
uploads compared byte for byte, the host key check, the codes of every
stage, the option and file codes, and an upload cut mid-file."""
import os
import re
import signal
import socket
import sys
import tempfile
import threading

import orvtest
import sshdfixture

SCRIPT = r"""
var o = {host: "127.0.0.1", tcp_port: %(port)d, user: %(user)r, password: %(password)r,
         destination_folder: %(folder)r, known_hosts: %(known)r};
function opts(extra) { var r = {}; for (var k in o) r[k] = o[k]; for (var k in extra) r[k] = extra[k]; return r; }
print("big=" + IO.SFTPSend(opts({}), "data.bin"));
print("home known hosts=" + IO.SFTPSend(opts({known_hosts: undefined}), "small.bin"));
print("empty=" + IO.SFTPSend(opts({}), "empty.bin"));
print("wrong password=" + IO.SFTPSend(opts({password: "not-the-one"}), "small.bin"));
print("unknown key=" + IO.SFTPSend(opts({known_hosts: %(unknown)r}), "small.bin")
      + " changed key=" + IO.SFTPSend(opts({known_hosts: %(changed)r}), "small.bin")
      + " no file=" + IO.SFTPSend(opts({known_hosts: %(nofile)r}), "small.bin"));
print("missing folder=" + IO.SFTPSend(opts({destination_folder: %(folder)r + "/nowhere"}), "small.bin"));
print("closed port=" + IO.SFTPSend(opts({tcp_port: %(closed)d}), "small.bin"));
print("host name=" + IO.SFTPSend(opts({host: "localhost", tcp_port: %(listener)d}), "small.bin"));
print("codes=" + [IO.SFTPSend({user: "u", password: "p", destination_folder: "/"}, "small.bin"),
                  IO.SFTPSend({host: "127.0.0.1", password: "p", destination_folder: "/"}, "small.bin"),
                  IO.SFTPSend({host: "127.0.0.1", user: "u", destination_folder: "/"}, "small.bin"),
                  IO.SFTPSend({host: "127.0.0.1", user: "u", password: "p"}, "small.bin"),
                  IO.SFTPSend(opts({}), ""),
                  IO.SFTPSend(opts({}), "missing.bin"),
                  IO.SFTPSend(opts({}), "."),
                  IO.SFTPSend("options", "small.bin"),
                  IO.SFTPSend(opts({host: 127}), "small.bin"),
                  IO.SFTPSend(opts({destination_folder: ["/tmp"]}), "small.bin")].join(","));
"""


def main():
    if not sshdfixture.can_run():
        orvtest.skip("the private sshd needs root")
    with tempfile.TemporaryDirectory(prefix="orv-sftp-") as tmp, sshdfixture.Sshd(tmp) as sshd:
        up = sshd.folder("up")
        home = os.path.join(tmp, "home")
        known = os.path.join(tmp, "known_hosts")
        unknown = os.path.join(tmp, "unknown_hosts")
        changed = os.path.join(tmp, "changed_hosts")
        other = os.path.join(tmp, "other_key")
        import subprocess
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other], check=True)
        with open(other + ".pub") as f:
            other_key = " ".join(f.read().split()[:2])
        orvtest.write_files(tmp, {
            "known_hosts": "127.0.0.1 %s\n%s\n" % (other_key, sshd.key_line),
            "home/.ssh/known_hosts": sshd.key_line + "\n",
            "unknown_hosts": "[127.0.0.1]:1 %s\n" % sshd.public_key,
            "changed_hosts": "[127.0.0.1]:%d %s\n" % (sshd.port, other_key),
        })
        data = bytes((i * 13 + (i >> 9)) & 0xFF for i in range(300001))  # more than two transfer buffers
        s = os.path.join(tmp, "s")
        orvtest.write_files(s, {"data.bin": data, "small.bin": b"small", "empty.bin": b""})

        # A listener that counts the connections it gets: a host name must
        # not make any.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.settimeout(0.2)
        accepted = []
        stop = threading.Event()

        def accept_loop():
            while not stop.is_set():
                try:
                    accepted.append(listener.accept()[0])
                except OSError:
                    pass
        t = threading.Thread(target=accept_loop, daemon=True)
        t.start()
        script = SCRIPT % {"port": sshd.port, "user": sshdfixture.USER, "password": sshdfixture.PASSWORD,
                           "folder": up, "known": known, "unknown": unknown, "changed": changed,
                           "nofile": os.path.join(tmp, "none"), "closed": orvtest.closed_port(),
                           "listener": listener.getsockname()[1]}
        orvtest.write_files(s, {"boot.js": script})
        try:
            # Started from tmp with the script in s/: local names resolve below s/.
            r = orvtest.run_bounded(["-f", os.path.join(s, "boot.js")], "SFTP uploads", cwd=tmp,
                                    env={"HOME": home}, deadline=120)
        finally:
            stop.set()
            t.join(5)
            listener.close()
        orvtest.expect_lines("\n".join([
            "big=300001",
            "home known hosts=5",
            "empty=0",
            "wrong password=-104",
            "unknown key=-108 changed key=-108 no file=-108",
            "missing folder=-106",
            "closed port=-101",
            "host name=-101",
            "codes=-1,-2,-3,-4,-6,-7,-7,-1,-1,-4",
        ]) + "\n", "\n".join(r.lines("boot:0")) + "\n", "answers")

        def remote(name):
            with open(os.path.join(up, name), "rb") as f:
                return f.read()
        c = orvtest.Checks()
        c(remote("data.bin") == data, "the big file arrives whole", r)
        c(remote("small.bin") == b"small", "the small file", r)
        c(remote("empty.bin") == b"", "the empty file", r)
        c(oct(os.stat(os.path.join(up, "data.bin")).st_mode & 0o777) == "0o644", "mode rw-r--r--", r)
        c(not accepted, "a host name makes no connection", r)
        c(r.err.count("failed to connect!") == 2, "closed port and host name print", r)
        c("SFTP error code: 2\n" in r.err, "the missing folder's SFTP code", r)
        c(r.err.count("refused: unknown or changed") == 3, "refused keys print", r)
        c(sshdfixture.PASSWORD not in r.out + r.err and "not-the-one" not in r.out + r.err, "no password printed", r)
        c.done(r)


def cut_mid_file():
    """The server's processes are killed while a FIFO fed without end is
    uploaded: the answer is the bytes written so far, and the reason is
    printed with the same count."""
    with tempfile.TemporaryDirectory(prefix="orv-sftp-cut-") as tmp, sshdfixture.Sshd(tmp) as sshd:
        up = sshd.folder("up")
        known = os.path.join(tmp, "known_hosts")
        orvtest.write_files(tmp, {"known_hosts": sshd.key_line + "\n", "boot.js":
            'print("cut " + IO.SFTPSend({host: "127.0.0.1", tcp_port: %d, user: %r, password: %r, '
            'destination_folder: %r, known_hosts: %r}, "stream.bin"));'
            % (sshd.port, sshdfixture.USER, sshdfixture.PASSWORD, up, known)})
        written = sshdfixture.feed_fifo(os.path.join(tmp, "stream.bin"))
        watcher = sshdfixture.when_arrived(os.path.join(up, "stream.bin"),
                                           lambda: sshd.signal_sessions(signal.SIGKILL))
        r = orvtest.run_bounded(["-f", "boot.js"], "SFTP upload cut mid-file", cwd=tmp, deadline=120)
        watcher.join(60)
        c = orvtest.Checks()
        answer = r.value("cut")
        c(answer is not None and re.fullmatch(r"\d+", answer), "an answer of bytes: %s" % answer, r)
        if answer is not None and answer.isdigit():
            c(int(answer) < written[0], "fewer bytes than were fed (%d)" % written[0], r)
            c(re.search(r"^SFTP transfer cut after %s bytes: \S.*$" % answer, r.err, re.M),
              "the reason, with the count, on standard error", r)
        c.done(r)


main()
cut_mid_file()
