#!/usr/bin/python3
"""What the JSRadio methods ask of the device, read from the test radio's call log."""
import os
import tempfile

import orvtest

SCRIPT = r"""
var r = Soapy.makeDevice({query: "driver=simradio,hw_serial=LOG1,mtu=4096,log=%(log)s",
                          settings: "antenna=TX,bandwidth=12x,gain_mode=fast"});
print("open " + r.isValid());
r.setRxCenterFreq(433.92);
r.setGain(22.5);
var a = r.multiCapture([{center_freq_mhz: 145.8, samples: 5000, samplerate: 1000000},
                        {center_freq_mhz: 0, samples: 100},
                        {center_freq_mhz: 433.92, samples: 5000}]);
print("blocks " + a.length);
r.Capture(1000);
r.captureSubBand(1000, 25000, 250000);
print("done");
"""


def in_order(lines, want):
    j = 0
    for line in lines:
        if j < len(want) and line == want[j]:
            j += 1
    return j == len(want)


def main():
    with tempfile.TemporaryDirectory() as d:
        log = os.path.join(d, "calls.log")
        r = orvtest.run_files(d, {"calls.js": SCRIPT % {"log": log}}, "radio calls", main="calls.js")
        orvtest.expect_lines("{{...}}\nSetting antenna to TX\nSetting bandwidth to 12x\nSetting gain_mode to fast\n"
                             "(boot:0)> open true\n(boot:0)> blocks 2\n(boot:0)> done\n\nNo running task, ending.\n\n",
                             r.task_output())
        # A malformed bandwidth is reported and skipped; the process goes on.
        assert "-t bandwidth= unknown number suffix (x)" in r.err, r.err
        with open(log) as f:
            lines = f.read().split("\n")
        assert not any(l.startswith("setBandwidth RX 0 12") for l in lines), lines
        want = [
            "open SimRadio LOG1",
            "setSampleRate RX 0 2000000", "setBandwidth RX 0 2000000",
            "setGainMode RX 0 0", "setGain RX 0 40",
            "setAntenna RX 0 TX", "writeSetting gain_mode fast",
            "setFrequency RX 0 433920000",          # 433.92 MHz exactly
            "setGain RX 0 22.5",
            # multiCapture: one CS16 stream, rate then frequency, activated once
            "setupStream RX CS16 [0]",
            "setSampleRate RX 0 1000000", "setBandwidth RX 0 1000000",
            "setFrequency RX 0 145800000", "activateStream RX",
            "setFrequency RX 0 433920000",
            "deactivateStream RX", "closeStream RX",
            # Capture: a CF32 stream with the receive gain applied
            "setupStream RX CF32 [0]", "setGain RX 0 22.5", "activateStream RX", "deactivateStream RX",
            "closeStream RX",
            "setupStream RX CF32 [0]", "activateStream RX", "deactivateStream RX", "closeStream RX",
        ]
        assert in_order(lines, want), "\n".join(lines)
        assert sum(1 for l in lines if l.startswith("activateStream")) == 3, lines
    print("call log checks passed")


if __name__ == "__main__":
    main()
