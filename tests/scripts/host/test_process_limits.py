#!/usr/bin/python3
"""At the process's limits a call says what failed and why: createTask at
the thread limit (an unprivileged user under `ulimit -u 30`) throws
"createTask() : ..." with the reason, and a bridged MBoxCreate at the
descriptor limit (`ulimit -n 64`, against a real mosquitto broker) answers
false with one line why, and true once descriptors are free again."""
import os
import pwd
import grp
import json
import resource
import shutil
import subprocess
import tempfile

import mqttbroker
import orvtest

THREAD_LIMIT = 30
TASKS = 50

BOOT_THREADS = r"""
var started = 0, errors = {};
for (var i = 0; i < %(tasks)d; i++) {
    try {
        if (createTask("child.js") >= 0) started++;
    } catch (e) {
        errors[String(e)] = (errors[String(e)] || 0) + 1;
    }
}
print("started " + started);
print("errors " + JSON.stringify(errors));
new SharedMap("limits").store("end", "1");
""" % {"tasks": TASKS}

# A child waits until the boot task has tried every createTask (bounded).
CHILD = r"""
var m = new SharedMap("limits"), t = timestamp();
while (!m.contains("end") && timestamp() - t < 120000) sleep(20);
"""

BOOT_DESCRIPTORS = r"""
var held = [];
for (var i = 0; i < 200; i++) {
    var d = new SQLite("h" + i);
    if (!d.open("db" + i + ".sqlite")) break;
    held.push(d);
}
print("held " + held.length);
print("at the limit " + MBoxCreate("b", {host: "127.0.0.1", port: %(port)d, topic: "orv/limits"}));
for (var k = 0; k < 8; k++) held.pop().close();
print("with room " + MBoxCreate("b", {host: "127.0.0.1", port: %(port)d, topic: "orv/limits"}));
"""


def run_limited(directory, limit_setup):
    p = subprocess.run([orvtest.binary(), "-f", "boot.js"], cwd=directory, env=orvtest.environment(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       preexec_fn=limit_setup, timeout=300)
    return orvtest.Result(p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


def test_thread_limit(check):
    if os.getuid() != 0:
        print("     thread limit: skipped (needs root to run as an unprivileged user)")
        return
    nobody = pwd.getpwnam("nobody")
    group = grp.getgrgid(nobody.pw_gid).gr_gid
    with tempfile.TemporaryDirectory(prefix="orv-limits-") as tmp:
        os.chmod(tmp, 0o755)
        orvtest.write_files(tmp, {"boot.js": BOOT_THREADS, "child.js": CHILD})

        def limit():
            os.setgroups([])
            os.setgid(group)
            os.setuid(nobody.pw_uid)
            resource.setrlimit(resource.RLIMIT_NPROC, (THREAD_LIMIT, THREAD_LIMIT))

        r = run_limited(tmp, limit)
    started = int(r.value("started") or 0)
    errors = json.loads(r.value("errors") or "{}")
    want = "createTask() : cannot start a thread for [child.js]: Resource temporarily unavailable"
    check(r.status == 0, "thread limit: exit status %d" % r.status, r)
    check(0 < started < TASKS, "thread limit: %d of %d tasks started" % (started, TASKS), r)
    check(list(errors) == [want] and started + errors[want] == TASKS,
          "thread limit: every refused createTask says what failed and why: %s" % errors, r)
    check("caught invalid c++" not in r.out + r.err, "thread limit: no engine's catch-all message", r)
    print("     thread limit: %d tasks started, the others: %s" % (started, errors))


def test_descriptor_limit(check):
    with tempfile.TemporaryDirectory(prefix="orv-limits-") as tmp:
        broker = mqttbroker.Broker(tmp, anonymous=True)
        port = broker.port
        broker.start()
        try:
            orvtest.write_files(tmp, {"boot.js": BOOT_DESCRIPTORS % {"port": port}})
            r = run_limited(tmp, lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64)))
        finally:
            broker.stop()
    check(r.status == 0, "descriptor limit: exit status %d" % r.status, r)
    check(int(r.value("held") or 0) > 8, "descriptor limit: the script held the descriptors", r)
    check(r.value("at the limit") == "false", "descriptor limit: MBoxCreate answered false", r)
    lines = [l for l in r.err.splitlines() if l.startswith("MBoxCreate()")]
    check(len(lines) == 1 and lines[0] == "MBoxCreate() : no connection to the broker 127.0.0.1:%d: Too many open files"
          % port, "descriptor limit: one line why: %s" % lines, r)
    check(r.value("with room") == "true", "descriptor limit: with descriptors free again the mailbox is bridged", r)


def main():
    if not shutil.which("mosquitto"):
        orvtest.skip("missing mosquitto (Debian package mosquitto)")
    check = orvtest.Checks()
    test_thread_limit(check)
    test_descriptor_limit(check)
    check.done()
    print("ok")


if __name__ == "__main__":
    main()
