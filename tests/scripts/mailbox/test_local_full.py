"""A full local mailbox: a post it cannot keep answers false, and its drops
are told once an episode, with their number at the episode's end; every post
answered true arrives, in order."""
import re

import orvtest

FIRST = "Mailbox [%s] full, a posted message was dropped.\n"
MORE = r"Mailbox \[%s\] full, a posted message was dropped (\d+) more times\n"


def told(err, name):
    """The drops the lines tell: the first of each episode and the counts."""
    first = err.count(FIRST % name)
    more = [int(x) for x in re.findall(MORE % re.escape(name), err)]
    return first, more


def nobody_reads(tmp):
    r = orvtest.run_files(tmp, {"boot.js": """
MBoxCreate("quiet");
var answers = [];
for (var i = 0; i < 100; i++) answers.push(MBoxPost("quiet", "q" + i) ? 1 : 0);
print("answers ", answers.join(""));
print("kept ", MBoxPop("quiet").msg_payload, " exists ", MBoxExists("nobody"), " ", MBoxPost("nobody", "x"));
"""}, "posts nobody reads")
    c = orvtest.Checks()
    c(r.value("answers") == "1" * 20 + "0" * 80, "20 posts kept, 80 refused", r)
    c(r.value("kept") == "q0 exists FALSE TRUE", "the oldest are kept; a post to no mailbox keeps its answer", r)
    first, more = told(r.err, "quiet")
    c(first == 1 and more == [79], "one line and, at the mailbox's end, the count of the others", r)
    c.done()


# The child pops until the end marker; the boot task posts 20,000 messages
# without waiting, then the marker until it is taken; refused counts the
# marker's refused tries too.
CHILD = """
MBoxCreate("sink");
MBoxPost("ready", "go");
var n = 0, sum = 0, last = -1, inorder = true, ended = false;
for (;;) {
    // Only a lost end marker makes the wait run out.
    var m = MBoxPopWait("sink", 60000);
    if (!m.msg_valid) break;
    if (m.msg_payload == "end") { ended = true; break; }
    var v = parseInt(m.msg_payload, 10);
    if (v <= last) inorder = false;
    last = v; n++; sum += v;
}
print("received ", n, " ", sum, " ", inorder, " ", ended);
"""

BOOT = """
MBoxCreate("ready");
var child = createTask("child.js");
MBoxPopWait("ready", 60000);
var accepted = 0, sum = 0, refused = 0;
for (var i = 0; i < 20000; i++) {
    if (MBoxPost("sink", String(i))) { accepted++; sum += i; } else refused++;
}
var tries = 1, t = timestamp();
while (!MBoxPost("sink", "end") && timestamp() - t < 60000) { tries++; sleep(1); }
print("accepted ", accepted, " ", sum, " refused ", refused + tries - 1);
waitTask(child);
"""


def child_pops(tmp):
    r = orvtest.run_files(tmp, {"boot.js": BOOT, "child.js": CHILD}, "posts to a popping child", deadline=240)
    c = orvtest.Checks()
    acc = r.value("accepted")
    got = r.value("received")
    c(acc is not None and got is not None, "both tasks report", r)
    if acc and got:
        n, s, _, refused = acc.split()
        c(got == "%s %s TRUE TRUE" % (n, s), "every post answered true arrives, in order, and the end too", r)
        first, more = told(r.err, "sink")
        c(first + sum(more) == int(float(refused)), "every refused post is told or counted", r)
        c(len(more) <= first, "a count per episode at most", r)
        print("     accepted %s, refused %s, told in %d episodes" % (n, refused, first))
    c.done()


orvtest.run_cases([nobody_reads, child_pops], prefix="orv-mbox-full-")
