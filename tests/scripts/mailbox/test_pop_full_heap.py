#!/usr/bin/python3
"""A message that a pop cannot hand over to a full heap stays in its
mailbox, first in line: once the heap has room, the next pop answers it,
and the messages behind it follow in order."""
import sys

import orvtest

# The heap is filled with strings of 256 KiB until it refuses one (the engine
# has the room left for its error), and four of them are let go: about 1 MiB
# free, not enough for the text of a 2,000,000-character message.
SCRIPT = r"""
var BIG = 2000000;
MBoxCreate("m");
MBoxPost("m", "x".repeat(BIG));
MBoxPost("m", "second");
var ballast = [];
try { for (;;) ballast.push("b".repeat(262144) + ballast.length); } catch (e) { }
ballast.length -= 4;
var refused;
try { var m = %(pop)s; refused = "no: " + (m.msg_valid ? m.msg_payload.length : "no message"); }
catch (e) { refused = "yes: " + e; }
ballast = null;
print("refused " + refused);
// Posted after the refusal: it comes after the two above.
MBoxPost("m", "third");
function next() {
    var m = %(pop)s;
    return m.msg_valid ? (m.msg_payload.length == BIG ? "big" : m.msg_payload) : "none";
}
print("then " + [next(), next(), next(), next()].join(" "));
"""

CALLS = [
    ("MBoxPop", 'MBoxPop("m")'),
    ("MBoxPopWait", 'MBoxPopWait("m", 50)'),
]


def refused_pop_keeps_the_message(tmp):
    c = orvtest.Checks()
    for name, pop in CALLS:
        r = orvtest.run_files(tmp, {"boot.js": SCRIPT % {"pop": pop}}, name, deadline=120)
        c(r.value("refused") == "yes: Error: alloc failed", "%s: the full heap refuses the big message" % name, r)
        c(r.value("then") == "big second third none", "%s: the refused message comes first" % name, r)
        c("unexpected end" not in r.err, "%s: the task goes on" % name, r)
    c.done()


def main():
    orvtest.run_cases([refused_pop_keeps_the_message])
    return 0


if __name__ == "__main__":
    sys.exit(main())
