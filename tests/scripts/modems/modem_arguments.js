// What "NBFM" and "AMPModem" answer for each kind of argument, and that a
// refused configure leaves the modem as it was.
function tryIt(label, f) {
    try {
        var r = f();
        var kind = r === undefined ? "undefined" : (r instanceof IQData ? "IQData" : (r instanceof FloatData ? "FloatData" : String(r)));
        print(label + " -> " + kind);
        return r;
    } catch (e) {
        print(label + " throws " + e);
    }
}
function tone(n, hz, rate) {
    var fd = new FloatData("tone");
    fd.setLength(n);
    fd.setSampleRate(rate);
    var a = new Float32Array(n);
    for (var i = 0; i < n; i++) a[i] = 0.5 * Math.sin(2 * Math.PI * hz * i / rate);
    fd.setSamples(0, a);
    return fd;
}
var samples = tone(480, 1000, 48000);
var iq = new IQData("iq");
iq.setLength(480);
iq.setSampleRate(48000);

var bare = new NBFM();
tryIt("bare NBFM configure", function () { return bare.configure({}); });
tryIt("bare NBFM configure()", function () { return bare.configure(); });
tryIt("bare NBFM modulate", function () { return bare.modulate(samples); });
tryIt("bare NBFM demodulate", function () { return bare.demodulate(iq); });

var fm = new NBFM("fm");
tryIt("configure {}", function () { return fm.configure({}); });
tryIt("configure 5", function () { return fm.configure(5); });
tryIt("configure two", function () { return fm.configure({}, {}); });
[0, -0.1, 1.0001, NaN, Infinity, "x"].forEach(function (v) {
    tryIt("modulation_index " + v, function () { return fm.configure({modulation_index: v}); });
});
tryIt("modulation_index 1", function () { return fm.configure({modulation_index: 1}); });
tryIt("modulate number", function () { return fm.modulate(5); });
tryIt("modulate IQData", function () { return fm.modulate(iq); });
tryIt("modulate none", function () { return fm.modulate(); });
tryIt("modulate empty FloatData", function () { return fm.modulate(new FloatData("empty")); });
// Both take one argument: a second one is left aside.
tryIt("modulate two", function () { return fm.modulate(samples, 5); });
tryIt("demodulate two", function () { return fm.demodulate(fm.modulate(samples), 5); });
var m = tryIt("modulate", function () { return fm.modulate(samples); });
print("modulated " + m.getLength() + " @" + m.getSampleRate() + " centre " + m.getCenterFrequency());
tryIt("demodulate FloatData", function () { return fm.demodulate(samples); });
tryIt("demodulate empty IQData", function () { return fm.demodulate(new IQData("none")); });
var d = tryIt("demodulate", function () { return fm.demodulate(m); });
print("demodulated " + d.getLength() + " @" + d.getSampleRate());

var am = new AMPModem("am");
tryIt("AM modulate before configure", function () { return am.modulate(samples); });
tryIt("AM demodulate before configure", function () { return am.demodulate(iq); });
tryIt("AM configure()", function () { return am.configure(); });
tryIt("AM configure 5", function () { return am.configure(5); });
tryIt("AM type am", function () { return am.configure({type: "am"}); });
tryIt("AM type 1", function () { return am.configure({type: 1}); });
tryIt("AM configure {}", function () { return am.configure({}); });
tryIt("AM LSB 0.3", function () { return am.configure({type: "LSB", modulation_index: 0.3}); });
[0, -1, 1.5, NaN].forEach(function (v) {
    tryIt("AM modulation_index " + v, function () { return am.configure({type: "AM", modulation_index: v}); });
});
tryIt("AM modulate number", function () { return am.modulate(5); });
tryIt("AM modulate empty FloatData", function () { return am.modulate(new FloatData("empty")); });
var a = tryIt("AM modulate", function () { return am.modulate(samples); });
print("AM modulated " + a.getLength() + " @" + a.getSampleRate());
var ad = tryIt("AM demodulate", function () { return am.demodulate(a); });
print("AM demodulated " + ad.getLength() + " @" + ad.getSampleRate());
