// Loads the example plug-in (iqmeter.cpp beside this script, built with the
// program as build/examples/plugin/libiqmeter.so), imports its class IQMeter
// and measures tones with it.
//
// loadPluginLib(dir, name) opens dir + name + ".so"; a relative dir starts at
// the process's current folder (the one the program was started in, or -d),
// not at this script's folder as createTask() and load() do. Run from the
// top folder of the checkout:
//     bash tools/build.sh normal orvantis iqmeter && build/orvantis -f examples/plugin/boot.js
var DIR = "build/examples/plugin/";  // ends with "/": the name is joined to it as it is

if (!loadPluginLib(DIR, "libiqmeter")) {
    print("no plug-in in " + DIR + " (build it, and start from the top folder)");
    exit();
}
// The class becomes a global constructor of this task.
if (!ImportObject("libiqmeter", "IQMeter")) {
    print("IQMeter not imported");
    exit();
}

var meter = new IQMeter();
var tone = DSP.tone(1000, 48000, 48000, 0.5);  // 1 kHz at 48 kS/s, amplitude 0.5
print("tone of amplitude 0.5: " + meter.measure(tone).toFixed(2) + " dB");
var louder = meter.gain(tone, 6);
print("6 dB more: " + meter.measure(louder).toFixed(2) + " dB, " + louder.getLength() + " samples at " +
      louder.getSampleRate() + " S/s");
print("the tone itself: " + meter.measure(tone).toFixed(2) + " dB");
try {
    meter.measure(42);
} catch (e) {
    print("measure(42) throws: " + e);
}
print("blocks measured: " + meter.measured());
