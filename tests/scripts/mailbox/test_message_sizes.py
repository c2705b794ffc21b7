"""Broker messages of every size around the largest one a task's heap can
take, against a real mosquitto: each is either handed over whole or dropped
with its line, never left to fail every pop, and the small message the test
publishes behind it is handed over."""
import subprocess

import mqttbroker
import orvtest
from mqttbroker import PASSWORD, USER, bridge_opts, read_line

# The heap's budget is 33,554,432 bytes. The sizes run from ones that fit
# with megabytes to spare, across the largest that fits, to ones over the
# whole budget, finely around the largest the heap could take with no
# room to spare.
SIZES = [32000000, 33000000, 33300000, 33330000, 33340000, 33341000, 33342000, 33343000, 33344000, 33345000,
         33350000, 33360000, 33380000, 33400000, 33410500, 33411000, 33411100, 33411200, 33411300, 33411400,
         33411500, 33411600, 33420000, 33500000, 33554432, 34000000]

# Pops until the last small message; each message leaves one line. A run of
# failed pops ends the script: a message that no pop can hand over.
SCRIPT = """
print("created ", MBoxCreate("sz", %(opts)s));
MBoxPost("sz", "probe");
print("subscribed ", MBoxPopWait("sz", 30000).msg_payload);
var failed = 0, m = null, text = null;
for (;;) {
    m = null; text = null;
    try {
        m = MBoxPopWait("sz", 1000);
        failed = 0;
    } catch (e) {
        if (++failed == 1) print("pop failed ", String(e));
        if (failed == 200) break;
        continue;
    }
    if (!m.msg_valid) continue;
    text = m.msg_payload;
    if (text.length > 100) {
        print("big ", text.length, " ", text.charAt(0) == "x" && text.charAt(text.length - 1) == "x");
        continue;
    }
    print("small ", text);
    if (text == "last") break;
}
print("done");
"""


def publish(broker, payload):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-u", USER, "-P", PASSWORD,
                    "-t", "orv/sz", "-s"], input=payload, check=True, timeout=60)


def test_no_size_jams_the_mailbox(broker, workdir):
    orvtest.write_files(workdir, {"case.js": SCRIPT % {"opts": bridge_opts(broker, "orv/sz")}})
    p = subprocess.Popen([orvtest.binary(), "-f", "case.js"], cwd=workdir, env=orvtest.environment(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = []
    outcome = {}
    c = orvtest.Checks()
    try:
        def line():
            text = read_line(p.stdout, 180).decode("utf-8", "replace")
            if not text:
                raise AssertionError("the program said nothing more after:\n%s" % "".join(seen))
            seen.append(text)
            return text.split("> ", 1)[-1].rstrip("\n")

        while not line().startswith("subscribed"):
            pass
        # One size at a time, so that the mailbox never holds two large ones.
        for size in SIZES:
            publish(broker, b"x" * size)
            publish(broker, b"after%d" % size)
            got = line()
            if got.startswith("big "):
                outcome[size] = "handed over" if got == "big %d.000000 TRUE" % size else got
                got = line()
            if got != "small after%d" % size:
                outcome.setdefault(size, "then [%s]" % got)
                break
            outcome.setdefault(size, "dropped")
        publish(broker, b"last")
        out, err = p.communicate(timeout=180)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    r = orvtest.Result(p.returncode, "".join(seen) + out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))
    table = "\n".join("%10d %s" % (s, outcome.get(s, "not sent")) for s in SIZES)
    print(table)
    c(all(outcome.get(s) in ("handed over", "dropped") for s in SIZES),
      "every size is handed over whole or dropped, and the small message behind it is handed over:\n" + table, r)
    handed = [s for s in SIZES if outcome.get(s) == "handed over"]
    dropped = [s for s in SIZES if outcome.get(s) == "dropped"]
    c(handed and dropped and max(handed) < min(dropped), "the sizes that fit lie below those that do not", r)
    c(SIZES[:2] == handed[:2], "messages with megabytes to spare are handed over", r)
    for s in dropped:
        c(r.err.count("A message of %d bytes, too large for a task's heap, dropped from mailbox sz.\n" % s) == 1,
          "the drop of %d bytes is told" % s, r)
    c("pop failed" not in r.out and "alloc failed" not in r.out + r.err and "Sandbox maximum" not in r.err,
      "no pop fails", r)
    c("done" in r.lines("boot:0") and r.status == 0, "the script ends", r)
    c.done()


def main():
    mqttbroker.run_cases([test_no_size_jams_the_mailbox], "orv-mqtt-")


if __name__ == "__main__":
    main()
