"""How bridged mailboxes end, beside a real mosquitto broker: stopped
(SIGSTOP), healthy, and behind a throttling TCP proxy of this test that reads
each side only as fast as its rate allows (a slow link)."""
import os
import re
import signal
import socket
import subprocess
import threading
import time

import mqttbroker
import orvtest
from mqttbroker import bridge_opts, read_line, resume_and_restart


class SlowLink:
    """A TCP proxy to the broker that moves at most `rate` bytes a second each
    way, per connection, reading a side only as fast as it forwards: small
    socket buffers on its side, so that what the link does not take yet
    stays in the client's socket. Like such links it takes data in steps,
    each time the window of its socket opens (about half a second apart at
    10 KB/s)."""

    def __init__(self, broker_port, rate, chunk):
        self.broker_port, self.rate, self.chunk = broker_port, rate, chunk
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(64)
        self.port = self.srv.getsockname()[1]
        self.lock = threading.Lock()
        self.pumps = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.srv.accept()
            except OSError:
                return
            up = socket.socket()
            up.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            up.connect(("127.0.0.1", self.broker_port))
            for src, dst in ((client, up), (up, client)):
                t = threading.Thread(target=self._pump, args=(src, dst), daemon=True)
                with self.lock:
                    self.pumps.append(t)
                t.start()

    def _pump(self, src, dst):
        due = time.monotonic()
        try:
            while True:
                data = src.recv(self.chunk)
                if not data:
                    break
                dst.sendall(data)
                due += len(data) / self.rate
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                else:
                    due = time.monotonic()
        except OSError:
            pass
        # What was read is forwarded; then the other side learns of the end.
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def wait_idle(self, timeout):
        """Waits until every connection through the link ended both ways (the
        broker has read all that was forwarded to it)."""
        end = time.monotonic() + timeout
        with self.lock:
            pumps = list(self.pumps)
        for t in pumps:
            t.join(max(0.0, end - time.monotonic()))
        return not any(t.is_alive() for t in pumps)

    def close(self):
        self.srv.close()


def link_opts(link, topic):
    return '{host: "127.0.0.1", port: %d, login: "orvuser", pass: "s3cret-Pw", topic: "%s"}' % (link.port, topic)


def run_case(workdir, text, deadline):
    orvtest.write_files(workdir, {"case.js": text})
    return orvtest.run_bounded(["-f", "case.js"], "case.js", cwd=workdir, deadline=deadline)


def start(workdir, text):
    orvtest.write_files(workdir, {"case.js": text})
    return subprocess.Popen([orvtest.binary(), "-f", "case.js"], cwd=workdir, env=orvtest.environment(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def wait_line(p, marker, timeout, seen):
    while True:
        line = read_line(p.stdout, timeout)
        if not line:
            raise AssertionError("no %r line: %r" % (marker, b"".join(seen)))
        seen.append(line)
        if marker in line:
            return line


def finish(p, seen, timeout=120):
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        raise AssertionError("still running %d s later: %r %r" % (timeout, out, err))
    return orvtest.Result(p.returncode, (b"".join(seen) + out).decode("utf-8", "replace"),
                          err.decode("utf-8", "replace"))


# A stopped broker costs the end of a task one stall time, whatever the number
# of its bridges: the bridges that waited out their stall one after another
# took 2 s more than a program without bridges for 10 of them, 10 s for 50.
STOPPED_END_EXTRA_MS = 1500


def test_bridges_of_a_task_end_together_beside_a_stopped_broker(broker, workdir):
    # Beside the end of the same program without bridges (the sanitizers'
    # exit alone takes a second).
    failures, base = [], None
    for n in (0, 1, 10, 50):
        p = start(workdir, """
for (var i = 0; i < %(n)d; i++)
    if (!MBoxCreate("b" + i, %(opts)s)) print("bridge " + i + " not made");
System.exec({command: "/bin/kill", args: ["-STOP", "%(pid)d"]});
MBoxPost("b0", "after the stop");
print("ending");
""" % {"n": n, "opts": bridge_opts(broker, "orv/ends/%d" % n), "pid": broker.proc.pid})
        seen = []
        try:
            wait_line(p, b"ending", 120, seen)
            t0 = time.monotonic()
            r = finish(p, seen)
            ms = (time.monotonic() - t0) * 1000
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            resume_and_restart(broker)
            broker.start()
        print("     %d bridges: the program ended %d ms after its last line" % (n, ms))
        if base is None:
            base = ms
        if "not made" in r.out or r.status != 0:
            failures.append("%d bridges: %s" % (n, r.dump(1500)))
        elif ms - base > STOPPED_END_EXTRA_MS:
            failures.append("%d bridges: the program ended %d ms after its last line, %d ms without bridges"
                            % (n, ms, base))
        elif "not sent" in r.err:
            # The stopped broker's socket took the post.
            failures.append("%d bridges: %s" % (n, r.err))
    assert not failures, "\n".join(failures)


def proc_counts(pid):
    threads = len(os.listdir("/proc/%d/task" % pid))
    sockets = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                sockets += 1
        except OSError:
            pass
    return threads, sockets


def test_waittask_returns_once_the_bridges_are_gone(broker, workdir):
    # 20 tasks with a bridge each, one after another, each waited for. The
    # program's own bridge (the go signal) is there before and after.
    orvtest.write_files(workdir, {"child.js": """
MBoxCreate("c" + getTID(), %s);
MBoxPost("c" + getTID(), "from " + getTID());
""" % bridge_opts(broker, "orv/child")})
    p = start(workdir, """
MBoxCreate("go", %s);
function go(what) {
    print(what);
    if (!MBoxPopWait("go", 60000).msg_valid) print("no go after " + what);
}
go("before");
for (var i = 0; i < 20; i++) waitTask(createTask("child.js"));
go("after");
""" % bridge_opts(broker, "orv/go"))
    seen, counts = [], {}
    try:
        for what in (b"before", b"after"):
            wait_line(p, what, 120, seen)
            counts[what] = proc_counts(p.pid)
            broker.pub("orv/go", "go", retain=False)
        r = finish(p, seen)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    (t0, s0), (t1, s1) = counts[b"before"], counts[b"after"]
    print("     threads %d -> %d, sockets %d -> %d" % (t0, t1, s0, s1))
    c = orvtest.Checks()
    c(s1 == s0, "sockets %d before, %d after the tasks" % (s0, s1), r)
    # The task threads of the last tasks may still be on their way out.
    c(t1 <= t0 + 6, "threads %d before, %d after the tasks" % (t0, t1), r)
    c(r.status == 0 and "no go" not in r.out, "the program ran through", r)
    c.done()


NOT_SENT = re.compile(r"Mqtt connection ended with (\d+) messages not sent\.\n")

# posts, payload bytes (the terminating zero included), link rate, chunk read at once
SLOW_LINK_CASES = [
    (150, 1024, 10240, 1024),
    (500, 1024, 204800, 4096),
]


def test_end_through_a_slow_link_counts_what_the_broker_did_not_take(broker, workdir):
    # Every post is answered true; the end hands over while the link takes
    # data (at most 10 s), and what the broker did not take is told: what
    # arrived and what was told make up all posts.
    failures = []
    for n, (posts, size, rate, chunk) in enumerate(SLOW_LINK_CASES):
        topic = "orv/slow/%d" % n
        path = os.path.join(workdir, "sub%d.out" % n)
        sub = broker.sub_to_file(topic, path)
        link = SlowLink(broker.port, rate, chunk)
        try:
            r = run_case(workdir, """
MBoxCreate("sl", %(opts)s);
var pad = new Array(%(bytes)d).join("x");
var ok = 0;
for (var i = 0; i < %(posts)d; i++) if (MBoxPost("sl", (i + ":" + pad).substring(0, %(bytes)d - 1))) ok++;
print("posts ", String(ok));
""" % {"opts": link_opts(link, topic), "bytes": size, "posts": posts}, 120)
            idle = link.wait_idle(60)
        finally:
            link.close()
        got = broker.received(sub, topic, path)
        told = sum(int(x) for x in NOT_SENT.findall(r.err))
        what = "%d posts of %d bytes at %d B/s" % (posts, size, rate)
        print("     %s: %d arrived, %d told not sent" % (what, len(got), told))
        want = [(("%d:" % i) + "x" * size)[:size - 1].encode() + b"\0" for i in range(posts)]
        if r.value("posts") != str(posts) or r.status != 0 or not idle:
            failures.append("%s: answered %r\n%s" % (what, r.value("posts"), r.dump(1500)))
        elif got != want[:len(got)]:
            failures.append("%s: what arrived is not the first posts in order" % what)
        elif len(got) + told != posts:
            failures.append("%s: %d arrived, %d told not sent\n%s" % (what, len(got), told, r.dump(1500)))
        elif rate * 5 < posts * size and len(got) < posts // 3:
            # The link moves about 100 KB in the end's 10 s.
            failures.append("%s: the end gave up while the link took data: %d arrived" % (what, len(got)))
    assert not failures, "\n".join(failures)


def test_a_slow_link_is_not_a_stopped_broker(broker, workdir):
    # Posts until one has to wait for room (what may wait for the broker is
    # full): it waits while the link takes data in its steps, until there is
    # room or its 10 s are up; the broker did not stop.
    link = SlowLink(broker.port, 10240, 1024)
    try:
        r = run_case(workdir, """
MBoxCreate("sl", %s);
var text = new Array(1024).join("x");
var took = 0, ok = true;
for (var i = 0; i < 20000; i++) {
    var t = timestamp();
    ok = MBoxPost("sl", text);
    took = timestamp() - t;
    if (took >= 30 || !ok) break;
}
print("first wait ", String(took), " ", ok);
""" % link_opts(link, "orv/slowposts"), 180)
    finally:
        link.close()
    v = (r.value("first wait") or "0 none").split()
    print("     the first post that waited took %s ms, answered %s" % (v[0], v[1]))
    c = orvtest.Checks()
    c(v[1] == "TRUE" or (v[1] == "FALSE" and int(v[0]) >= 9000),
      "a post is refused only once its wait for room is over", r)
    c(len(NOT_SENT.findall(r.err)) == 1, "what the end did not hand over is told", r)
    c.done()


def test_echo_of_own_posts_during_the_end_is_no_loss(broker, workdir):
    # Ten mailboxes post to their own topics through a slow link, popping as
    # they go; the broker's copies of their posts still come back while the
    # task ends: nobody reads them any more, and none is told as dropped.
    link = SlowLink(broker.port, 204800, 4096)
    try:
        opts = ",".join(link_opts(link, "orv/own/%d" % i) for i in range(10))
        r = run_case(workdir, """
var opts = [%s];
for (var b = 0; b < 10; b++) if (!MBoxCreate("s" + b, opts[b])) print("no bridge " + b);
var text = new Array(300).join("y"), ok = 0;
for (var i = 0; i < 60; i++)
    for (var b = 0; b < 10; b++) {
        if (MBoxPost("s" + b, text)) ok++;
        while (MBoxPop("s" + b).msg_valid) {}
    }
print("posts ", String(ok));
""" % opts, 120)
        link.wait_idle(60)
    finally:
        link.close()
    c = orvtest.Checks()
    c(r.value("posts") == "600" and r.status == 0 and "no bridge" not in r.out, "all posts taken", r)
    c("full, a message from the broker was dropped" not in r.err, "no drop is told", r)
    c("not sent" not in r.err, "everything was handed over", r)
    c.done()


def main():
    mqttbroker.run_cases([fn for name, fn in sorted(globals().items()) if name.startswith("test_")], "orv-mqtt-ends-")


if __name__ == "__main__":
    main()
