#!/usr/bin/python3
"""Tasks doing the same process-wide things at the same moment: the objects
that plan FFTs (through the plan manager, inside liquid-dsp or from a
plug-in), opening the test radio, and loading a plug-in. Each case starts
its tasks together and lets them run for a few seconds; the run must end
normally with every task's count, and without a sanitizer's report (the
sanitizer builds run the same cases and fail on the first report)."""
import os
import re
import shutil
import sys

import orvtest

PLUGIN = os.path.join(orvtest.build_dir(), "tests", "plugin", "libtestplugin.so")
TASKS = 8
SECONDS = 3

# Starts `count` tasks of `script` with their index and lets them go together.
BOOT_JS = """
var ctl = new SharedMap("ctl");
for (var i = 0; i < %(count)d; i++) createTask("%(script)s", String(i));
ctl.store("go", true);
"""

# Runs `setup`, waits for the start, then runs `body` until the time is up
# (twice at least) or `most` rounds are done.
WORKER_JS = """
%(setup)s
var ctl = new SharedMap("ctl");
while (!ctl.contains("go")) sleep(1);
var me = argv(0), rounds = 0, t0 = timestamp();
function round(i) {
%(body)s
}
while (rounds < 2 || (rounds < %(most)d && timestamp() - t0 < %(ms)d)) {
    round(rounds);
    if (++rounds %% 10 == 0) Duktape.gc();
}
print("done " + me + " " + rounds);
"""

FFT_BODY = """
    var fsk = new FSKModem("f");
    if (!fsk.configure({bps: 1 + i % 3, sps: 8 << (i % 3)})) throw "configure";
    fsk.modulate(new Uint8Array([i & 255, 0x55]));
    var tone = DSP.tone(1000 + 10 * i, 4096, 48000);
    DSP.filter(tone, 4800);
    DSP.decompose(tone, 8);
    DSP.resample(tone, 0.5);
    DSP.matchedfilter(tone, tone.part(100, 64));
    tone.getPowerSpectrum(256 << (i % 3));
    tone.getAC(64);
    var ddc = new DDC("d");
    ddc.setOutBandwidth(12500);
    ddc.setCenter(3000);
    ddc.write(tone);
    ddc.read();
    var rs = new Resampler();
    rs.write(tone, 0.75);
    rs.read();
    var dsp = new PlugDsp();
    dsp.peakBin(dsp.tone(64 << (i % 2), 5));
"""

OPEN_BODY = """
    var r = Soapy.makeDevice({query: "driver=simradio,hw_serial=MD1"});
    if (!r.isValid()) throw "not opened";
"""

PLUGIN_BODY = """
    if (!loadPluginLib("plugins/", "libtestplugin")) throw "load";
    if (!ImportObject("libtestplugin", "PlugCounter")) throw "import";
    var c = new PlugCounter();
    c.add(i);
    c.setLabel("t" + me);
    if (c.label() != "t" + me) throw "label";
"""

PLUGIN_SETUP = """
loadPluginLib("plugins/", "libtestplugin");
ImportObject("libtestplugin", "PlugDsp");
"""


def run_together(tmp, what, body, setup="", count=TASKS, most=100000):
    os.mkdir(os.path.join(tmp, "plugins"))
    shutil.copy(PLUGIN, os.path.join(tmp, "plugins"))
    worker = WORKER_JS % {"setup": setup, "body": body, "ms": SECONDS * 1000, "most": most}
    r = orvtest.run_files(tmp, {"boot.js": BOOT_JS % {"count": count, "script": "worker.js"}, "worker.js": worker},
                          what, deadline=240)
    done = sorted(int(m) for m in re.findall(r"^\(task:\d+\)> done (\d+) \d+$", r.out, re.M))
    assert done == list(range(count)), "%s: tasks that finished %s\n%s" % (what, done, r.dump())
    assert "Sanitizer" not in r.err, r.dump()
    return r


def case_objects_that_plan_ffts_in_eight_tasks(tmp):
    run_together(tmp, "FFT objects", FFT_BODY, PLUGIN_SETUP)


def case_eight_tasks_open_one_radio_at_once_and_again(tmp):
    run_together(tmp, "radio opens", OPEN_BODY)


def case_plugin_loads_while_other_tasks_run_its_methods(tmp):
    r = run_together(tmp, "plug-in loads", PLUGIN_BODY, count=4, most=300)
    # Every listing is whole: the name line followed by the two classes.
    listings = re.findall(r"^loadPluginLib\(\) Name = orvantis test plug-in\n This library contains the following "
                          r"objects:\n - plugin: PlugCounter / Version \[1\.2\.3\]\n - plugin: PlugDsp / Version "
                          r"\[1\.2\.3\]$", r.out, re.M)
    loads = sum(int(n) for n in re.findall(r"^\(task:\d+\)> done \d+ (\d+)$", r.out, re.M))
    assert len(listings) == loads, "%d listings for %d loads\n%s" % (len(listings), loads, r.dump())
    # The library gets the tools once, however often it is loaded again.
    assert r.out.count("[testplugin] setTools given") == 1, r.dump()


def main():
    orvtest.run_cases([case_objects_that_plan_ffts_in_eight_tasks, case_eight_tasks_open_one_radio_at_once_and_again,
                       case_plugin_loads_while_other_tasks_run_its_methods], prefix="orv-concurrent-")
    return 0


if __name__ == "__main__":
    sys.exit(main())
