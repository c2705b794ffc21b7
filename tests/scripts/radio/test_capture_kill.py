"""A kill ends a direct capture on an idle device: the test radio delivers
10 kS/s in real time, so Capture(2000000), a sub-band capture of 20 s of raw
samples and a multiCapture of two long steps would take minutes; killed once
the capture blocks (state 3), the task ends within a few seconds with "Task
killed"."""
import orvtest

OPEN = """
var r = Soapy.makeDevice({query: "driver=simradio,hw_serial=%s,pace=realtime,rates=10000"});
r.setRxSampleRate(10000);
"""

CASES = [
    ("Capture", "KILLCAP", "r.Capture(2000000);"),
    ("captureSubBand", "KILLSUB", "r.captureSubBand(100000, 0, 5000);"),
    ("multiCapture", "KILLMULTI", "r.multiCapture([{center_freq_mhz: 100, samples: 2000000}, "
                                  "{center_freq_mhz: 101, samples: 2000000}]);"),
]


def make_case(what, serial, call):
    def case(tmp):
        r = orvtest.kill_child(tmp, OPEN % serial + call, "kill during %s on an idle device" % what)
        assert "\nTask 1 [task] unexpected end: Task killed\n" in r.err, r.dump()
    case.__name__ = "case_kill_ends_" + what
    return case


if __name__ == "__main__":
    orvtest.run_cases([make_case(*c) for c in CASES], prefix="orv-capture-kill-")
