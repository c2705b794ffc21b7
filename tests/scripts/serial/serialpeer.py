"""Serial-line peers for the tests: a socat pseudo-terminal pair whose one end
the program opens while the test talks on the other, and NMEA sentences."""
import os
import shutil
import subprocess
import termios
import time
import tty

import orvtest


def nmea(body):
    """The sentence "$body*hh\\r\\n" with its checksum."""
    s = 0
    for c in body.encode():
        s ^= c
    return ("$%s*%02X\r\n" % (body, s)).encode()


class PtyPair:
    """socat linking two pseudo terminals: `device` for the program, `peer`
    for the test (opened raw, non-blocking reads)."""

    def __init__(self, directory):
        if not shutil.which("socat"):
            raise AssertionError("socat is not installed")
        self.device = os.path.join(directory, "dev")
        self.peer_path = os.path.join(directory, "peer")
        self.proc = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=%s" % self.device, "pty,raw,echo=0,link=%s" % self.peer_path],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.device) and os.path.exists(self.peer_path)):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.close()
                raise AssertionError("socat made no pty pair")
            time.sleep(0.01)
        self.fd = os.open(self.peer_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def write(self, data):
        view = memoryview(data)
        while view:
            n = os.write(self.fd, view)
            view = view[n:]

    def close(self):
        if getattr(self, "fd", None) is not None:
            os.close(self.fd)
            self.fd = None
        orvtest.stop_process(self.proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
