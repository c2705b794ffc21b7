"""A task killed while its FTP or SFTP upload waits on a server that never
answers ends at once (well before the transfers' own time limits). The kill
comes once the server has accepted the upload's connection, or, for an SFTP
upload to a real sshd, once the server stopped mid-file."""
import os
import signal
import socket
import threading

import orvtest
import sshdfixture


class SilentServer:
    """Accepts connections on 127.0.0.1 and never sends a byte; the file
    `flag` appears once it has accepted one."""

    def __init__(self, flag):
        self.flag = flag
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stop.is_set():
            try:
                self.conns.append(self.sock.accept()[0])
                open(self.flag, "w").close()
            except OSError:
                pass

    def close(self):
        self.stop.set()
        self.thread.join(5)
        for c in self.conns:
            c.close()
        self.sock.close()


def case_ftp(tmp):
    server = SilentServer(os.path.join(tmp, "connected"))
    try:
        with open(os.path.join(tmp, "f.bin"), "wb") as f:
            f.write(b"data")
        orvtest.kill_child(tmp, 'IO.FTPSend({host: "127.0.0.1:%d", user: "u", password: "p"}, "f.bin");'
                           % server.port, "FTPSend to a silent server", ready='fileExists("connected")')
    finally:
        server.close()


def case_sftp(tmp):
    server = SilentServer(os.path.join(tmp, "connected"))
    try:
        with open(os.path.join(tmp, "f.bin"), "wb") as f:
            f.write(b"data")
        orvtest.kill_child(tmp, 'IO.SFTPSend({host: "127.0.0.1", tcp_port: %d, user: "u", password: "p", '
                           'destination_folder: "/tmp"}, "f.bin");' % server.port, "SFTPSend to a silent server",
                           ready='fileExists("connected")')
    finally:
        server.close()


def case_sftp_stalled_mid_file(tmp):
    # The file is a FIFO fed without end; once data has arrived the server's
    # processes are stopped (SIGSTOP), and the upload stalls.
    if not sshdfixture.can_run():
        print("skipped: the private sshd needs root")
        return
    with sshdfixture.Sshd(tmp) as sshd:
        up = sshd.folder("up")
        known = os.path.join(tmp, "known_hosts")
        with open(known, "w") as f:
            f.write(sshd.key_line + "\n")
        sshdfixture.feed_fifo(os.path.join(tmp, "stream.bin"))

        def stop_server():
            sshd.signal_sessions(signal.SIGSTOP)
            open(os.path.join(tmp, "stalled"), "w").close()
        watcher = sshdfixture.when_arrived(os.path.join(up, "stream.bin"), stop_server)
        try:
            orvtest.kill_child(tmp, 'IO.SFTPSend({host: "127.0.0.1", tcp_port: %d, user: %r, password: %r, '
                               'destination_folder: %r, known_hosts: %r}, "stream.bin");'
                               % (sshd.port, sshdfixture.USER, sshdfixture.PASSWORD, up, known),
                               "SFTPSend to a server stopped mid-file", ready='fileExists("stalled")')
        finally:
            watcher.join(60)
            sshd.signal_sessions(signal.SIGCONT)


orvtest.run_cases([case_ftp, case_sftp, case_sftp_stalled_mid_file], prefix="orv-xfer-kill-")
