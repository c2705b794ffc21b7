#!/usr/bin/python3
"""Waits of DDC.write and Resampler.read/write end when their task is
killed: a write that needs more room than the output queue has, and a read
of an empty resampler, each in a task that another task kills. The killed
task ends with "Operation cancelled, task killed"."""
import sys

import orvtest

BLOCK_JS = """
function block(n, rate) {
    var iq = new IQData("in");
    iq.setLength(n);
    iq.setSampleRate(rate);
    return iq;
}
"""

BLOCKED_JS = """
function blocked() {
    return System.ps().some(function (t) { return t.task_name == "task" && t.task_state == 3; });
}
"""

CASES = {
    # 48 kS/s in and out: one block per chunk of 262144 samples, so eleven
    # chunks overfill the queue of ten.
    "ddc_write": BLOCK_JS + """
var d = new DDC("d");
d.setOutBandwidth(48000);
d.write(block(11 * 262144, 48000));
""",
    "resampler_write": BLOCK_JS + """
var r = new Resampler();
r.write(block(11 * 65536, 48000), 1);
""",
    "resampler_read": """
var r = new Resampler();
r.read();
""",
}


def make_case(name, operation):
    def case(tmp):
        # Killed once the child reports itself blocked (state 3).
        r = orvtest.kill_child(tmp, operation, name, ready="blocked()", helpers=BLOCKED_JS)
        assert "Operation cancelled, task killed" in r.out + r.err, r.dump()
    case.__name__ = "case_killed_in_" + name
    return case


def main():
    orvtest.run_cases([make_case(n, op) for n, op in CASES.items()])
    return 0


if __name__ == "__main__":
    sys.exit(main())
