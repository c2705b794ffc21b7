#!/usr/bin/python3
"""A kill ends a task inside DSP.filter on a large block: the filter's loop
polls the task's stop test, so the call throws "Operation cancelled, task
killed" without filtering the rest of the block, and the task ends well
within a generous bound."""
import re
import sys

import orvtest

# The child tells the killer when it is about to enter the call (after the
# block is made); the killer waits for that message before it kills.
INSIDE_JS = """
var inside_seen = false;
function inside() {
    if (!inside_seen) inside_seen = MBoxPopWait("w", 10000).msg_valid;
    return inside_seen;
}
"""

OPERATION = """
var iq = new IQData("big");
iq.setLength(12 * 1024 * 1024);
iq.setSampleRate(2400000);
MBoxPost("w", "inside");
DSP.filter(iq, 100000, 16, 25000);
"""

# From the kill to the task's end: the call would otherwise run on through
# the whole block.
BOUND_MS = 5000


def killed_inside_filter(tmp):
    r = orvtest.kill_child(tmp, OPERATION, "kill during DSP.filter", ready="inside()", helpers=INSIDE_JS,
                           after='print("kill took=" + (timestamp() - t));')
    assert "Operation cancelled, task killed" in r.out + r.err, r.dump()
    m = re.search(r"kill took=(\d+)", r.out)
    assert m and int(m.group(1)) < BOUND_MS, r.dump()


def main():
    orvtest.run_cases([killed_inside_filter])
    return 0


if __name__ == "__main__":
    sys.exit(main())
