"""Bridged mailboxes against a real mosquitto broker (password file, 127.0.0.1,
ephemeral port), with mosquitto_sub and mosquitto_pub as the peer."""
import os
import re
import shutil
import socket
import subprocess
import threading
import time

import mqttbroker
import orvtest
from mqttbroker import DEFAULT_CRED, PASSWORD, USER, bridge_opts, read_line, resume_and_restart


def run_script(workdir, text, env=None, timeout=60):
    orvtest.write_files(workdir, {"case.js": text})
    return orvtest.run_bounded(["-f", "case.js"], "case.js", cwd=workdir, env=env, deadline=timeout)


def check(result, expected, secrets=()):
    try:
        orvtest.expect_lines(expected, result.task_output())
        if result.status != 0:
            raise AssertionError("exit status %d" % result.status)
        for s in secrets:
            if s in result.out or s in result.err:
                raise AssertionError("a credential was printed")
    except AssertionError as e:
        raise AssertionError("%s\n%s" % (e, result.dump())) from None


def test_post_reaches_broker_and_comes_back(broker, workdir):
    # The subscriber sees the payload bytes, the terminating zero included;
    # the bridged mailbox hears its own post through the broker.
    sub = broker.sub("orv/echo", 1)
    r = run_script(workdir, """
print(MBoxCreate("echo", %s));
print(MBoxPost("echo", "hello"));
var m = MBoxPopWait("echo", 10000);
print(m.msg_valid, " ", m.msg_from, " [", m.msg_payload, "]");
print(MBoxCheck("echo"));
""" % bridge_opts(broker, "orv/echo"))
    check(r, "(boot:0)> TRUE\n(boot:0)> TRUE\n(boot:0)> TRUE 0.000000 [hello]\n(boot:0)> FALSE\n\n"
             "No running task, ending.\n\n", secrets=[PASSWORD])
    out, _ = sub.communicate(timeout=30)
    assert out.decode().strip() == "68656c6c6f00", out


def test_bridge_without_topic_sends_and_queues_nothing(broker, workdir):
    r = run_script(workdir, """
print(MBoxCreate("nt", %s));
print(MBoxPost("nt", "dropped"), " ", MBoxPopWait("nt", 500).msg_valid);
""" % bridge_opts(broker, "unused", extra=", topic: 5").replace('topic: "unused", ', ''))
    check(r, "(boot:0)> TRUE\n(boot:0)> TRUE FALSE\n\nNo running task, ending.\n\n")
    assert "Error sending Mqtt message" not in r.err, r.err


def test_broker_message_pops_with_sender_zero(broker, workdir):
    broker.pub("orv/in", "from-broker")
    r = run_script(workdir, """
MBoxCreate("in", %s);
var m = MBoxPopWait("in", 10000);
print(m.msg_valid, " ", m.msg_from, " [", m.msg_payload, "]");
""" % bridge_opts(broker, "orv/in"))
    check(r, "(boot:0)> TRUE 0.000000 [from-broker]\n\nNo running task, ending.\n\n")


def test_failed_create_leaves_no_mailbox(broker, workdir):
    # Each way a connection fails; after it the name is free, and a create
    # of it towards the working broker makes a bridged mailbox.
    failures = [
        ("refused login", bridge_opts(broker, "orv/bad", password='"wrong-password"')),
        ("no credential", '{host: "127.0.0.1", port: %d, topic: "orv/bad"}' % broker.port),
        ("closed port", '{host: "127.0.0.1", port: %d, topic: "orv/bad"}' % orvtest.closed_port()),
        ("no host", '{port: %d, topic: "orv/bad"}' % broker.port),
        ("bad host name", '{host: "no-such-host.invalid", port: %d, topic: "orv/bad"}' % broker.port),
    ]
    text = ""
    for i, (kind, opts) in enumerate(failures):
        text += """
print("failed%(i)d ", MBoxCreate("f%(i)d", %(opts)s), " exists ", MBoxExists("f%(i)d"), " post ",
      MBoxPost("f%(i)d", "x"), " pop ", MBoxPop("f%(i)d").msg_valid);
print("again%(i)d ", MBoxCreate("f%(i)d", %(good)s), " ", MBoxPost("f%(i)d", "back"), " ",
      MBoxPopWait("f%(i)d", 20000).msg_payload);
""" % {"i": i, "opts": opts, "good": bridge_opts(broker, "orv/again%d" % i)}
    r = run_script(workdir, text)
    c = orvtest.Checks()
    for i, (kind, _) in enumerate(failures):
        c(r.value("failed%d" % i) == "FALSE exists FALSE post TRUE pop FALSE", "%s: no mailbox is left" % kind, r)
        c(r.value("again%d" % i) == "TRUE TRUE back", "%s: the name is created again, bridged" % kind, r)
    c(r.status == 0, "exit status", r)
    c("wrong-password" not in r.out + r.err and PASSWORD not in r.out + r.err, "no credential is printed", r)
    c.done()


def test_default_credential_and_host_from_environment(broker, workdir):
    text = """
print(MBoxCreate("d1", {host: null, port: %d, login: true, pass: 1, topic: "orv/def"}));
""" % broker.port
    env = {"ORVANTIS_MQTT_CREDENTIAL": DEFAULT_CRED, "ORVANTIS_MQTT_HOST": "127.0.0.1"}
    check(run_script(workdir, text, env=env), "(boot:0)> TRUE\n\nNo running task, ending.\n\n",
          secrets=[DEFAULT_CRED])
    # Without the settings there is no host, and no credential.
    unset = {"ORVANTIS_MQTT_CREDENTIAL": "", "ORVANTIS_MQTT_HOST": ""}
    check(run_script(workdir, text, env=unset), "(boot:0)> FALSE\n\nNo running task, ending.\n\n")
    text2 = """
print(MBoxCreate("d2", {host: "127.0.0.1", port: %d, login: 0, pass: false, topic: "orv/def"}));
""" % broker.port
    check(run_script(workdir, text2, env=unset), "(boot:0)> FALSE\n\nNo running task, ending.\n\n")
    check(run_script(workdir, text2, env={"ORVANTIS_MQTT_CREDENTIAL": DEFAULT_CRED}),
          "(boot:0)> TRUE\n\nNo running task, ending.\n\n")


def test_subscription_survives_broker_restart(broker, workdir):
    path = os.path.join(workdir, "restart.js")
    with open(path, "w") as f:
        f.write("""
print("created ", MBoxCreate("rs", %s));
var m = MBoxPopWait("rs", 30000);
print(m.msg_valid, " [", m.msg_payload, "]");
""" % bridge_opts(broker, "orv/restart"))
    p = subprocess.Popen([orvtest.binary(), "-f", "restart.js"], cwd=workdir, env=orvtest.environment(),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        lines = []
        while True:
            line = p.stdout.readline().decode()
            if not line:
                raise AssertionError("program ended early: " + "".join(lines))
            lines.append(line)
            if "created" in line:
                break
        assert "created TRUE" in line, line
        broker.stop()
        time.sleep(0.5)
        broker.start()
        broker.pub("orv/restart", "after-restart")
        out, err = p.communicate(timeout=60)
        out = "".join(lines) + out.decode()
        assert "(boot:0)> TRUE [after-restart]" in out, out + err.decode()
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def test_message_too_large_for_a_heap_does_not_jam_the_mailbox(broker, workdir):
    # Two broker messages larger than a task's heap budget, then three that
    # fit: the two are dropped, told in one line and a count, and the three
    # are handed over in order.
    big = os.path.join(workdir, "big.txt")
    with open(big, "wb") as f:
        f.write(b"x" * 40000000)
    orvtest.write_files(workdir, {"case.js": """
print("created ", MBoxCreate("jam", %s));
// Its own post coming back through the broker: the subscription is in place.
MBoxPost("jam", "probe");
print("subscribed ", MBoxPopWait("jam", 30000).msg_payload);
var got = [], errors = [], start = timestamp();
while (got.length < 3 && timestamp() - start < 60000) {
    try {
        var m = MBoxPopWait("jam", 100);
        if (m.msg_valid) got.push(m.msg_payload.length > 100 ? "big" : m.msg_payload);
    } catch (e) {
        if (errors.length < 3) errors.push(String(e));
    }
}
print("got [", got.join(" "), "] errors [", errors.join(" "), "]");
""" % bridge_opts(broker, "orv/jam")})
    p = subprocess.Popen([orvtest.binary(), "-f", "case.js"], cwd=workdir, env=orvtest.environment(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        seen = b""
        while b"subscribed" not in seen:
            line = read_line(p.stdout, 60)
            if not line:
                raise AssertionError("not subscribed: %r" % seen)
            seen += line
        for _ in range(2):
            broker.pub("orv/jam", big, retain=False, from_file=True)
        for text in ("s1", "s2", "s3"):
            broker.pub("orv/jam", text, retain=False)
        out, err = p.communicate(timeout=180)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    r = orvtest.Result(p.returncode, (seen + out).decode("utf-8", "replace"), err.decode("utf-8", "replace"))
    c = orvtest.Checks()
    c(r.value("subscribed") == "probe", "the bridge hears its own post", r)
    c(r.value("got") == "[s1 s2 s3] errors []", "what follows the large messages is handed over", r)
    c(r.err.count("A message of 40000000 bytes, too large for a task's heap, dropped from mailbox jam.\n") == 1,
      "one line tells the first large message", r)
    c(r.err.count("A message too large for a task's heap was dropped from mailbox jam 1 more times\n") == 1,
      "the second is counted", r)
    c("alloc failed" not in r.out + r.err and "Sandbox maximum" not in r.err, "no pop fails", r)
    c.done()


def test_slow_broker_does_not_hold_other_mailboxes(workdir):
    # A peer that accepts the connection and never answers.
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    port = srv.getsockname()[1]
    conns = []

    def accept():
        try:
            while True:
                conns.append(srv.accept()[0])
        except OSError:
            pass

    threading.Thread(target=accept, daemon=True).start()
    with open(os.path.join(workdir, "slow_child.js"), "w") as f:
        f.write("""
MBoxPost("ready", "go");
var ok = MBoxCreate("slow", {host: "127.0.0.1", port: %d, topic: "orv/slow"});
print("slow connect ", ok);
""" % port)
    with open(os.path.join(workdir, "slow_killed.js"), "w") as f:
        f.write("""
MBoxPost("ready", "go");
MBoxCreate("slow2", {host: "127.0.0.1", port: %d, topic: "orv/slow"});
print("not reached");
""" % port)
    try:
        r = run_script(workdir, """
MBoxCreate("ready");
MBoxCreate("fast");
var child = createTask("slow_child.js");
// Waits for the child's readiness fail as such (a line the output does not hold).
if (!MBoxPopWait("ready", 20000).msg_valid) print("the child never said it connects");
// The mailbox exists (locally) while its connection is pending.
var t = timestamp();
while (!MBoxExists("slow") && timestamp() - t < 20000) sleep(10);
if (!MBoxExists("slow")) print("the mailbox never came");
// Both the mailbox being connected and another one answer at once.
MBoxPost("slow", "queued while connecting");
for (var i = 0; i < 50; i++) { MBoxPost("fast", "m" + i); MBoxPop("fast"); }
print("fast done, slow exists ", MBoxExists("slow"), " has ", MBoxCheck("slow"));
waitTask(child);
// A kill ends a pending connection.
var k = createTask("slow_killed.js");
if (!MBoxPopWait("ready", 20000).msg_valid) print("the child never said it connects");
t = timestamp();
while (!MBoxExists("slow2") && timestamp() - t < 20000) sleep(10);
if (!MBoxExists("slow2")) print("the mailbox never came");
t = timestamp();
System.kill(k);
// waitTask returns once the task is stopping; its mailbox goes when it has ended.
while (MBoxExists("slow2") && timestamp() - t < 10000) sleep(10);
print("killed while connecting ", (timestamp() - t) < 4000, " ", MBoxExists("slow2"));
""")
        check(r, "(boot:0)> fast done, slow exists TRUE has TRUE\n(task:{{\\d+}})> slow connect FALSE\n"
                 "(boot:0)> killed while connecting TRUE FALSE\n\nNo running task, ending.\n\n")
        assert "exit requested from user" in r.err, r.err
    finally:
        srv.close()
        for c in conns:
            c.close()


# Posts to a stalled broker: more than the bridge may keep waiting, and more
# than the sockets between it and the broker hold.
STALL_POSTS = 20000
STALL_BYTES = 10240
# A bridge whose end waits for the broker's 60 s keepalive fails this bound; an
# end that does not wait stays far below it in the slowest build under load.
END_BOUND_MS = 20000

STALL_POSTER = """
print("created ", MBoxCreate("st", %(opts)s));
// The broker stops reading: the sockets fill, then the bridge's queue.
System.exec({command: "/bin/kill", args: ["-STOP", "%(pid)d"]});
var text = new Array(%(bytes)d).join("x");
var ok = 0, refused = 0;
for (var i = 0; i < %(posts)d; i++) { if (MBoxPost("st", text)) ok++; else refused++; }
print("posts ", String(ok), " ", String(refused));
"""


def stall_counts(r):
    v = r.value("posts")
    assert v, "no posts line\n" + r.dump()
    ok, refused = (int(x) for x in v.split())
    # The sockets hold some thousands of these messages; the bridge a bounded number.
    assert ok < STALL_POSTS // 2 and refused > 0, "%d posts taken, %d refused\n%s" % (ok, refused, r.dump())
    lines = r.err.count("Error sending Mqtt message")
    assert lines <= 2 and "still wait for the broker" in r.err, "%d lines of refusal\n%s" % (lines, r.dump())
    print("     %d posts taken, %d refused, %d lines" % (ok, refused, lines))


def test_stalled_broker_refuses_posts_and_a_kill_ends_at_once(broker, workdir):
    with open(os.path.join(workdir, "poster.js"), "w") as f:
        f.write(STALL_POSTER % {"opts": bridge_opts(broker, "orv/stall"), "pid": broker.proc.pid,
                                "bytes": STALL_BYTES, "posts": STALL_POSTS} + """
MBoxPost("ready", "stalled");
while (true) sleep(100);
""")
    try:
        r = run_script(workdir, """
MBoxCreate("ready");
var t = createTask("poster.js");
if (!MBoxPopWait("ready", 120000).msg_valid) print("the poster never said it stalled");
function listed() { return System.ps().some(function (d) { return d.tid == t; }); }
var start = timestamp();
System.kill(t);
while (listed() && timestamp() - start < 90000) sleep(5);
print("kill_ms ", String(timestamp() - start), " ", listed());
""", timeout=300)
        stall_counts(r)
        v = r.value("kill_ms")
        assert v and v.endswith("FALSE") and int(v.split()[0]) < END_BOUND_MS, "kill: %r\n%s" % (v, r.dump())
        print("     the task ended %s ms after its kill" % v.split()[0])
    finally:
        resume_and_restart(broker)


def test_stalled_broker_does_not_hold_the_program_end(broker, workdir):
    with open(os.path.join(workdir, "case.js"), "w") as f:
        f.write(STALL_POSTER % {"opts": bridge_opts(broker, "orv/stall"), "pid": broker.proc.pid,
                                "bytes": 1024, "posts": 10000} + 'print("ending");\n')
    p = subprocess.Popen([orvtest.binary(), "-f", "case.js"], cwd=workdir, env=orvtest.environment(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out = []
        while True:
            line = read_line(p.stdout, 120).decode()
            if not line:
                raise AssertionError("no ending line: " + "".join(out))
            out.append(line)
            if "ending" in line:
                break
        start = time.monotonic()
        try:
            rest, err = p.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program still runs 90 s after its last task ended")
        ms = (time.monotonic() - start) * 1000
        assert p.returncode == 0, p.returncode
        assert ms < END_BOUND_MS, "the program ended %d ms after its last task" % ms
        print("     the program ended %d ms after its last task" % ms)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        resume_and_restart(broker)


def test_outage_prints_one_line_and_posts_answer_false(broker, workdir):
    # The script stops the broker itself; it is started again once it has
    # ended, and the bridge comes back by itself.
    r = [None]

    def run():
        r[0] = run_script(workdir, """
print("created ", MBoxCreate("out", %s));
System.exec({command: "/bin/kill", args: ["-TERM", "%d"]});
var refused = 0, back = false, start = timestamp();
while (!back && timestamp() - start < 120000) {
    if (!MBoxPost("out", "probe")) { refused++; sleep(20); continue; }
    // Taken: after refusals, the broker is back once the post comes back through it.
    var echo = MBoxPopWait("out", 200).msg_valid;
    back = refused > 0 && echo;
}
print("outage ", String(refused), " ", back);
""" % (bridge_opts(broker, "orv/outage"), broker.proc.pid), timeout=300)

    runner = threading.Thread(target=run)
    runner.start()
    broker.proc.wait(60)
    broker.stop()
    # Long enough for many posts to find no broker.
    time.sleep(2)
    broker.start()
    runner.join(300)
    res = r[0]
    assert res is not None, "the script did not end"
    v = res.value("outage")
    assert v, "no outage line\n" + res.dump()
    refused = int(v.split()[0])
    assert refused > 1, "posts during the outage were taken\n" + res.dump()
    assert v.endswith("TRUE"), "the bridge did not come back: %r\n%s" % (v, res.dump())
    assert res.err.count("Error sending Mqtt message.\n") == 1, res.dump()
    assert "Error sending Mqtt message %d more times\n" % (refused - 1) in res.err, res.dump()
    print("     %d posts refused during the outage" % refused)


# Posts answered true reach the broker: bursts faster than the bridge writes,
# and what waits when the posting task ends, whether the program ends with it
# (the boot task posts) or runs on (a child task posts).
DELIVERY_CASES = [
    # posts, payload bytes (the terminating zero included), poster
    (20, 8, "boot"),
    (500, 8, "boot"),
    (500, 8, "child"),
    (20000, 1024, "boot"),
    (5000, 100, "child"),
]

DELIVERY_POSTER = """
MBoxCreate("dl", %(opts)s);
var pad = new Array(%(bytes)d).join("x");
var ok = 0, refused = 0;
for (var i = 0; i < %(posts)d; i++) {
    if (MBoxPost("dl", (i + ":" + pad).substring(0, %(bytes)d - 1))) ok++; else refused++;
}
print("posts ", String(ok), " ", String(refused));
"""

DELIVERY_BOOT = """
var t = createTask("poster.js");
function listed() { return System.ps().some(function (d) { return d.tid == t; }); }
// The poster's mailbox goes when it has ended; the program goes on after that.
var start = timestamp();
while (listed() && timestamp() - start < 120000) sleep(10);
print("poster gone ", !listed());
"""


def test_posts_answered_true_reach_the_broker(broker, workdir):
    failures = []
    for n, (posts, size, poster) in enumerate(DELIVERY_CASES):
        topic = "orv/delivery/%d" % n
        path = os.path.join(workdir, "sub%d.out" % n)
        sub = broker.sub_to_file(topic, path)
        text = DELIVERY_POSTER % {"opts": bridge_opts(broker, topic), "bytes": size, "posts": posts}
        if poster == "child":
            with open(os.path.join(workdir, "poster.js"), "w") as f:
                f.write(text)
            text = DELIVERY_BOOT
        r = run_script(workdir, text, timeout=300)
        got = broker.received(sub, topic, path)
        want = [(("%d:" % i) + "x" * size)[:size - 1].encode() + b"\0" for i in range(posts)]
        what = "%d posts of %d bytes by the %s task" % (posts, size, poster)
        if r.value("posts") != "%d 0" % posts or (poster == "child" and r.value("poster gone") != "TRUE"):
            failures.append("%s: answered %r\n%s" % (what, r.value("posts"), r.dump(1500)))
        elif got != want:
            failures.append("%s: %d arrived, %d of them lost\n%s"
                            % (what, len(got), len(set(want) - set(got)), r.dump(1500)))
        elif "Mqtt" in r.err:
            failures.append("%s: %s" % (what, r.err))
        print("     %s: %d arrived" % (what, len(got)))
    assert not failures, "\n".join(failures)


def test_broker_messages_beyond_the_capacity_are_told(broker, workdir):
    # 100 messages come from the broker while the mailbox (20 places) is not
    # popped; then it is popped until a post of its own comes back through the
    # broker, behind them. What it did not keep is told, with its number.
    pub = shutil.which("mosquitto_pub")
    r = run_script(workdir, """
MBoxCreate("fl", %(opts)s);
MBoxPost("fl", "probe");
print("subscribed ", MBoxPopWait("fl", 30000).msg_payload);
System.exec({command: "/bin/sh", args: ["-c",
    "seq 0 99 | sed s/^/f/ | %(pub)s -h 127.0.0.1 -p %(port)d -u %(user)s -P %(pw)s -q 1 -t orv/flood -l"]});
var kept = [], ends = 0, done = false;
function take(m) {
    if (m.msg_payload == "end") done = true; else kept.push(m.msg_payload);
    return !done;
}
while (!done && ends < 10) {
    // What it holds, then a post of its own, which comes back behind the rest
    // (posted again when it did not fit either).
    for (var m = MBoxPop("fl"); m.msg_valid && take(m); m = MBoxPop("fl")) {}
    if (done) break;
    MBoxPost("fl", "end");
    ends++;
    for (m = MBoxPopWait("fl", 3000); m.msg_valid && take(m); m = MBoxPopWait("fl", 3000)) {}
}
print("kept ", kept.join(","));
print("ends ", String(ends), " ", done);
""" % {"opts": bridge_opts(broker, "orv/flood"), "pub": pub, "port": broker.port, "user": USER, "pw": PASSWORD})
    assert r.value("subscribed") == "probe", r.dump()
    kept = r.value("kept").split(",")
    ends = r.value("ends")
    assert ends and ends.endswith("TRUE"), r.dump()
    # The oldest stay, in order.
    assert kept == ["f%d" % i for i in range(len(kept))] and len(kept) >= 20, r.dump()
    first = r.err.count("Mailbox [fl] full, a message from the broker was dropped.\n")
    more = [int(x) for x in re.findall(r"Mailbox \[fl\] full, a message from the broker was dropped (\d+) more times\n",
                                       r.err)]
    told = first + sum(more)
    # Ends that did not fit are among the dropped.
    extra = int(ends.split()[0]) - 1
    assert first >= 1 and len(more) <= first and 100 <= len(kept) + told <= 100 + extra, \
        "%d kept, %d told in %d episodes\n%s" % (len(kept), told, first, r.dump())
    print("     %d kept, %d told dropped" % (len(kept), told))


def main():
    mqttbroker.run_cases([fn for name, fn in sorted(globals().items()) if name.startswith("test_")], "orv-mqtt-")


if __name__ == "__main__":
    main()
