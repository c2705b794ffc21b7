"""A real mosquitto broker for the tests of bridged mailboxes: a password
file (or anonymous), 127.0.0.1, a free port; mosquitto_pub and mosquitto_sub
as the peer of the program. run_cases() runs a test's cases beside one."""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

import orvtest

USER, PASSWORD = "orvuser", "s3cret-Pw"
# A user whose password is its own name: the default credential serves as both.
DEFAULT_CRED = "orvdefault"


def wait_listening(port, timeout=20.0):
    """Waits until the broker takes connections at the port; raises when it does not in time."""
    def listening():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            return False
    if not orvtest.wait_until(listening, timeout, interval=0.05):
        raise RuntimeError("broker did not start on port %d" % port)


def read_line(stream, timeout):
    """One line of a pipe, waiting at most timeout seconds (b"" when none came)."""
    got = []
    reader = threading.Thread(target=lambda: got.append(stream.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    return got[0] if got else b""


class Broker:
    """A mosquitto on 127.0.0.1 at a free port, its files in `workdir`. It
    takes the users USER and DEFAULT_CRED with their passwords, or with
    `anonymous` everyone without one."""

    def __init__(self, workdir, anonymous=False):
        self.dir = workdir
        self.port = orvtest.closed_port()
        self.conf = os.path.join(workdir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("listener %d 127.0.0.1\n" % self.port)
            if anonymous:
                f.write("allow_anonymous true\n")
            else:
                self.passwd = os.path.join(workdir, "passwd")
                subprocess.run(["mosquitto_passwd", "-c", "-b", self.passwd, USER, PASSWORD], check=True)
                subprocess.run(["mosquitto_passwd", "-b", self.passwd, DEFAULT_CRED, DEFAULT_CRED], check=True)
                os.chmod(self.passwd, 0o600)
                f.write("allow_anonymous false\n")
                f.write("password_file %s\n" % self.passwd)
            f.write("persistence false\n")
            # A subscriber of a case that falls behind on a loaded machine: the
            # broker keeps what waits for it instead of dropping it.
            f.write("max_queued_messages 0\n")
            f.write("user %s\n" % pwd.getpwuid(os.getuid()).pw_name)
        self.proc = None
        self.probes = 0

    def start(self):
        self.log = open(os.path.join(self.dir, "broker.log"), "ab")
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=self.log, stderr=self.log)
        wait_listening(self.port)

    def stop(self):
        if self.proc:
            orvtest.stop_process(self.proc)
            self.proc = None
            self.log.close()

    def pub(self, topic, message, retain=True, user=USER, password=PASSWORD, from_file=False):
        """Publishes the text `message`, or with from_file the contents of the file it names."""
        args = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.port), "-u", user, "-P", password,
                "-t", topic, "-f" if from_file else "-m", message]
        if retain:
            args.append("-r")
        subprocess.run(args, check=True, timeout=10)

    def sub(self, topic, count):
        """Starts mosquitto_sub printing each payload of the topic in hex, one a
        line; answers the process once it is subscribed. It also subscribes to
        a retained probe topic of its own, after the topic: the broker takes
        the subscriptions in order, so the probe's arrival (its first line)
        tells that the topic's subscription is in place."""
        self.probes += 1
        probe = "%s/subscribed/%d" % (topic, self.probes)
        self.pub(probe, "ready")
        # Unbuffered: the probe's line is read alone, the rest stays in the pipe.
        p = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-u", USER, "-P",
                              PASSWORD, "-t", topic, "-t", probe, "-C", str(count + 1), "-F", "%x", "-W", "30"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        first = read_line(p.stdout, 30)
        if first.strip() != b"7265616479":  # "ready"
            p.kill()
            p.wait()
            raise AssertionError("subscriber not ready: %r %r" % (first, p.stderr.read()))
        return p

    def sub_to_file(self, topic, path):
        """Like sub(), with each payload written raw, one a line, to the file
        `path`; answers the process once it is subscribed. A file keeps up
        with bursts that a pipe read at the end would hold back."""
        self.probes += 1
        probe = "%s/subscribed/%d" % (topic, self.probes)
        self.pub(probe, "ready")
        out = open(path, "wb")
        p = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-u", USER, "-P",
                              PASSWORD, "-t", topic, "-t", probe, "-F", "%p"],
                             stdout=out, stderr=subprocess.DEVNULL)
        out.close()
        if not wait_for_line(path, b"ready", p, 30):
            p.kill()
            p.wait()
            raise AssertionError("subscriber not ready")
        return p

    def received(self, sub, topic, path):
        """What the subscriber of sub_to_file got on the topic (payloads
        without their line ends). A message the test publishes after them
        comes behind everything the broker took before it; the subscriber
        ends once it is there."""
        marker = b"end-of-the-case"
        try:
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.port), "-u", USER, "-P", PASSWORD,
                            "-q", "1", "-t", topic, "-m", marker], check=True, timeout=30)
            if not wait_for_line(path, marker, sub, 120):
                raise AssertionError("the subscriber never got the last message")
        finally:
            sub.kill()
            sub.wait()
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        return lines[lines.index(b"ready") + 1:lines.index(marker)]


def wait_for_line(path, line, proc, timeout):
    """Waits until the file holds the line (True), the process ended or time is up."""
    def there():
        with open(path, "rb") as f:
            return line in f.read().split(b"\n")
    orvtest.wait_until(lambda: there() or proc.poll() is not None, timeout, interval=0.02)
    return there()


def bridge_opts(broker, topic, login=None, password=None, extra=""):
    """The options of MBoxCreate for a bridge to the broker (as USER by default)."""
    login = '"%s"' % USER if login is None else login
    password = '"%s"' % PASSWORD if password is None else password
    return '{host: "127.0.0.1", port: %d, login: %s, pass: %s, topic: "%s"%s}' % (
        broker.port, login, password, topic, extra)


def resume_and_restart(broker):
    """After a case that stopped the broker: it goes on, then a fresh one replaces it."""
    if broker.proc and broker.proc.poll() is None:
        os.kill(broker.proc.pid, signal.SIGCONT)
        broker.stop()


TOOLS = ("mosquitto", "mosquitto_passwd", "mosquitto_sub", "mosquitto_pub")


def run_cases(cases, prefix):
    """Runs the cases through orvtest.run_cases() beside one broker: each a
    function of the broker and a new temporary folder (or of the folder
    alone). A case that stopped or ended the broker leaves a fresh one to the
    next. A missing mosquitto tool fails the test."""
    for tool in TOOLS:
        if not shutil.which(tool):
            sys.exit("missing %s (Debian packages mosquitto and mosquitto-clients)" % tool)
    with tempfile.TemporaryDirectory(prefix=prefix + "broker-") as brokerdir:
        broker = Broker(brokerdir)
        broker.start()

        def with_broker(fn):
            def case(workdir):
                try:
                    if fn.__code__.co_argcount == 2:
                        fn(broker, workdir)
                    else:
                        fn(workdir)
                finally:
                    if broker.proc is None or broker.proc.poll() is not None:
                        broker.start()
            case.__name__ = fn.__name__
            return case

        try:
            orvtest.run_cases([with_broker(fn) for fn in cases], prefix=prefix)
        finally:
            broker.stop()
