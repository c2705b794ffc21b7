#!/usr/bin/python3
"""A kill ends a task inside the DSP calls that run long loops over a large
block: DSP.filter, DSP.resample, DSP.decompose and DSP.matchedfilter poll the
task's stop test, so the call throws "Operation cancelled, task killed"
without working through the rest of the block, and the task ends well within
a generous bound. The child makes its call again and again: a call takes
from a fifth of a second (DSP.filter in the normal build) to many seconds,
and the kill must find one running however the machine schedules the two."""
import re
import sys

import orvtest

# The child tells the killer when it is about to enter the call (after the
# blocks are made); the killer waits for that message, then until the child's
# thread has run for CHILD_CPU_TICKS clock ticks since (the few statements
# between the message and the first call take microseconds, the calls go on
# until the kill), so that the kill does not land before the first call.
INSIDE_JS = """
var inside_seen = false, ticks_at_inside = 0;
// User and system time of the child's thread, in clock ticks.
function childTicks() {
    var m = new SharedMap("orvtest");
    if (!m.contains("thread")) return -1;
    var f = System.exec({command: "/bin/sh", args: ["-c", "sed 's/.*) //' /proc/$PPID/task/" + m.load("thread") +
                         "/stat | cut -d' ' -f12,13"]}).stdout.trim().split(" ");
    return Number(f[0]) + Number(f[1]);
}
function inside() {
    if (!inside_seen) {
        inside_seen = MBoxPopWait("w", 20000).msg_valid;
        ticks_at_inside = childTicks();
    }
    return inside_seen && childTicks() - ticks_at_inside >= %d;
}
"""
# A tenth of a second at the usual 100 ticks a second.
CHILD_CPU_TICKS = 10

BLOCK = """
var iq = new IQData("big");
iq.setLength(%d);
iq.setSampleRate(2400000);
"""

# (case, code that makes its inputs, the call)
CASES = [
    ("filter", BLOCK % (12 * 1024 * 1024), "DSP.filter(iq, 100000, 16, 25000);"),
    ("resample", BLOCK % (16 * 1024 * 1024), "DSP.resample(iq, 2);"),
    # One band: the longest filter per sample.
    ("decompose", BLOCK % (8 * 1024 * 1024), "DSP.decompose(iq, 1);"),
    # The frequency search makes thousands of FFTs for each block of the signal.
    ("matchedfilter", BLOCK % (512 * 1024) + """
var ref = new IQData("ref");
ref.setLength(4096);
ref.setSampleRate(2400000);
""", "DSP.matchedfilter(iq, ref, 1000000);"),
]

# From the kill to the task's end: the call would otherwise run on through
# the whole block.
BOUND_MS = 5000


# Should the kill still land before a call starts or between two, the task
# ends at the engine's own check ("exit requested from user"). Such a run
# says nothing about the call and is tried again; a call that runs through
# its block whatever the kill ends that way every time.
TRIES = 3


def make_case(name, inputs, call):
    def case(tmp):
        operation = orvtest.NAME_THREAD + inputs + 'MBoxPost("w", "inside");\nfor (;;) ' + call + "\n"
        for _ in range(TRIES):
            r = orvtest.kill_child(tmp, operation, "kill during DSP." + name, ready="inside()", helpers=INSIDE_JS % CHILD_CPU_TICKS,
                                   after='print("kill took=" + (timestamp() - t));')
            m = re.search(r"kill took=(\d+)", r.out)
            assert m and int(m.group(1)) < BOUND_MS, r.dump()
            if "Operation cancelled, task killed" in r.out + r.err:
                return
            assert "exit requested from user" in r.err, r.dump()
        raise AssertionError("the kill never landed inside DSP.%s in %d tries\n%s" % (name, TRIES, r.dump()))
    case.__name__ = "killed_inside_" + name
    return case


def main():
    orvtest.run_cases([make_case(*c) for c in CASES])
    return 0


if __name__ == "__main__":
    sys.exit(main())
