"""A private sshd on 127.0.0.1 for the SFTP tests: its own configuration,
host key and port, password login for one test user, and the sftp
subsystem only.

sshd logs users in only as system users: the fixture creates the user
"orvsftp" (no home, no shell: /usr/sbin/nologin) with the password PASSWORD
when it is missing. This needs root, as does sshd itself; without root the
tests that use the fixture are skipped.
"""
import os
import socket
import subprocess
import threading
import time

import orvtest

USER = "orvsftp"
PASSWORD = "Orv-sftp-test-1"


def can_run():
    return os.geteuid() == 0 and os.path.exists("/usr/sbin/sshd")


def ensure_user():
    try:
        subprocess.run(["id", USER], check=True, capture_output=True)
        return
    except subprocess.CalledProcessError:
        pass
    hashed = subprocess.run(["openssl", "passwd", "-6", PASSWORD], check=True, capture_output=True,
                            text=True).stdout.strip()
    # A run in parallel may create the user first: only its existence counts.
    subprocess.run(["useradd", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", "-p", hashed, USER],
                   capture_output=True)
    subprocess.run(["id", USER], check=True, capture_output=True)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Sshd:
    def __init__(self, directory):
        self.dir = directory
        self.proc = None
        self.port = None
        self.key_line = None

    def __enter__(self):
        ensure_user()
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # sshd's privilege separation folder
        key = os.path.join(self.dir, "host_ed25519")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        with open(key + ".pub") as f:
            self.public_key = " ".join(f.read().split()[:2])
        last = None
        for _ in range(5):  # the port may be taken between choosing and binding
            self.port = free_port()
            conf = os.path.join(self.dir, "sshd_config")
            with open(conf, "w") as f:
                f.write("\n".join([
                    "Port %d" % self.port, "ListenAddress 127.0.0.1", "HostKey %s" % key,
                    "PidFile %s" % os.path.join(self.dir, "sshd.pid"), "UsePAM no",
                    "PasswordAuthentication yes", "KbdInteractiveAuthentication no", "PubkeyAuthentication no",
                    "PermitRootLogin no", "AllowUsers %s" % USER, "StrictModes no",
                    "AuthorizedKeysFile none", "Subsystem sftp internal-sftp", "ForceCommand internal-sftp",
                    "LogLevel ERROR", ""]))
            self.log = open(os.path.join(self.dir, "sshd.log"), "w+")
            self.proc = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", conf], stdout=self.log,
                                         stderr=subprocess.STDOUT)
            end = time.monotonic() + 10
            while time.monotonic() < end and self.proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    self.key_line = "[127.0.0.1]:%d %s" % (self.port, self.public_key)
                    return self
                except OSError:
                    time.sleep(0.05)
            self.log.seek(0)
            last = self.log.read()
            self._stop()
        raise AssertionError("sshd did not start:\n%s" % last)

    def _stop(self):
        if self.proc:
            orvtest.stop_process(self.proc, grace=10)
        self.log.close()

    def __exit__(self, *exc):
        self._stop()
        return False

    def sessions(self):
        """The processes the fixture's sshd started for its connections (its
        descendants), by pid."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(ppid, []).append(int(entry))
        found, todo = [], [self.proc.pid]
        while todo:
            for child in children.get(todo.pop(), []):
                found.append(child)
                todo.append(child)
        return found

    def signal_sessions(self, sig):
        for pid in self.sessions():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass

    def folder(self, name):
        """A folder below the fixture's folder that the test user may write."""
        path = os.path.join(self.dir, name)
        os.makedirs(path)
        subprocess.run(["chown", USER, path], check=True)
        os.chmod(self.dir, 0o755)
        return path


def feed_fifo(path):
    """Makes the FIFO `path` and writes data into it, on a thread, for as
    long as a reader keeps it open; answers a list whose one element counts
    the bytes written."""
    os.mkfifo(path)
    written = [0]

    def feed():
        chunk = bytes(range(256)) * 256
        fd = os.open(path, os.O_WRONLY)
        try:
            while True:
                written[0] += os.write(fd, chunk)
        except OSError:  # the reader closed it
            pass
        finally:
            os.close(fd)
    threading.Thread(target=feed, daemon=True).start()
    return written


def when_arrived(path, action, deadline=60):
    """Runs `action` on a thread once the file `path` exists and is not
    empty (or gives up after `deadline` seconds)."""
    def watch():
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            try:
                if os.path.getsize(path) > 0:
                    action()
                    return
            except OSError:
                pass
            time.sleep(0.005)
    t = threading.Thread(target=watch, daemon=True)
    t.start()
    return t
