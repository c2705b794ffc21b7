"""A kill ends a task whose loop catches what a native call answers the
kill with ("Operation cancelled, task killed", or "Task killed" from a call
that blocks): each call below runs in `while (true) { try { ... } catch (e)
{} }`, and once killed the task runs no more script code after the call
that saw the kill, so it ends with "exit requested from user", as a plain
loop does, instead of running its catch block and calling again and
again."""
import contextlib
import os
import sys

import orvtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serial"))
from serialpeer import PtyPair  # noqa: E402

# Set-up code, then the call in the loop, then the sign (a kill_child ready
# expression) that the child loops over the call.
IQ = """
var iq = new IQData("in");
iq.setLength(%d);
iq.setSampleRate(2400000);
"""
RUNNING = "childWaited(300)"
BLOCKED = "childBlocked()"

TLE_SET = ("ISS (ZARYA)",
           "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927",
           "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537")

CASES = [
    ("DSP.filter", IQ % 200000, "DSP.filter(iq, 5000, 4);", RUNNING),
    ("DSP.resample", IQ % 200000, "DSP.resample(iq, 2);", RUNNING),
    ("DSP.decompose", IQ % 200000, "DSP.decompose(iq, 4);", RUNNING),
    ("DSP.matchedfilter", IQ % 65536 + 'var ref = new IQData("ref"); ref.setLength(1024); ref.setSampleRate(2400000);',
     "DSP.matchedfilter(iq, ref, 100000);", RUNNING),
    ("TLE.loadTLE", "", 'TLE.loadTLE("sets.tle");', RUNNING),
    ("TLE.findMatchingTLE",
     'var o = new Observer("o"); o.setPosition({latitude: 48.85, longitude: 2.35, altitude: 35});\n'
     "var obs = []; for (var k = 0; k < 50; k++) obs.push({ts: 1704110400000 + 1000 * k, freq: 437.0});",
     'TLE.findMatchingTLE(obs, o, "sets.tle");', RUNNING),
    ("SQLite.execSQL", 'var s = new SQLite("k"); s.open("k.db");',
     's.execSQL("with recursive c(x) as (select 1 union all select x + 1 from c where x < 10000000) '
     'select count(*) from c");', RUNNING),
    ("System.exec", "", 'System.exec({command: "/bin/sleep", args: ["5"]});', RUNNING),
    ("IQQueue.dequeue", 'var q = Queues.create("kq");', "q.dequeue(true);", BLOCKED),
    ("Resampler.read", "var r = new Resampler();", "r.read();", BLOCKED),
    # On a pseudo terminal whose peer sends nothing ("%(device)s" is its name).
    ("SerialPort.readPort", 'var p = new SerialPort("k"); p.open("%(device)s");', "p.readPort();", BLOCKED),
    ("DDC.write", 'var d = new DDC("d"); d.setOutBandwidth(48000);\n'
     'var big = new IQData("in"); big.setLength(11 * 262144); big.setSampleRate(48000);', "d.write(big);", BLOCKED),
]

# Once the kill's answer is caught, the catch block takes some time without
# a native call that returns (after which the engine looks at the kill
# anyway): a parse of a long bad JSON text, which throws at its end. A loop
# that the kill does not end then goes on for good, as the engine's own look
# every 256 Ki instructions comes only after some 10,000 rounds.
LOOP = """var bad = "x";
while (bad.length < (1 << 22)) bad += bad;
bad = '"' + bad;
%s
while (true) {
    try {
        %s
    } catch (e) {
        try { JSON.parse(bad); } catch (e2) {}
    }
}
"""

# From just before System.kill to the task's absence from the task list: a
# killed loop ends at once (DDC.write asks the stop test between two runs of
# its chain, some 110 ms each in the TSan build). A loop whose catch block
# runs after the kill does not end (unfixed, a loop with an empty catch
# block ended after 0.2 to 10 s or never). The bound only tells the two apart, in
# the slowest build on a loaded machine.
BOUND_MS = 5000


def make_case(name, setup, call, ready):
    def case(tmp):
        orvtest.write_files(tmp, {"sets.tle": ("%s\n%s\n%s\n" % TLE_SET) * 20000})
        with (PtyPair(tmp) if "%(device)s" in setup else contextlib.nullcontext()) as pair:
            code = LOOP % (setup % {"device": pair.device} if pair else setup, call)
            r = orvtest.kill_child(tmp, code, "kill of a loop over " + name, ready=ready, end_within_ms=BOUND_MS)
        assert "unexpected end: exit requested from user" in r.err, r.dump()
    case.__name__ = "case_kill_ends_a_caught_" + name.replace(".", "_") + "_loop"
    return case


if __name__ == "__main__":
    orvtest.run_cases([make_case(*c) for c in CASES], prefix="orv-kill-caught-")
