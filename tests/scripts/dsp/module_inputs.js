// What every DSP function answers for missing, wrong, empty, zero, negative,
// NaN and huge arguments: a value of the kind the function answers for good
// arguments (dspmodule.h) or undefined, never a crash, a hang or a huge
// allocation.
// Three decimals (what the rounding of the last bits cannot change).
function fmt(x) {
    var r = Math.round(x * 1000) / 1000;
    return String(r === 0 ? 0 : r);
}
function first(v) {
    var b = new Float32Array(2);
    return v.getSamples(0, b) ? " first " + fmt(b[0]) + "," + fmt(b[1]) : "";
}
function desc(v) {
    if (v === undefined) return "undefined";
    if (typeof v === "number") return "number " + fmt(v);
    if (Array.isArray(v)) {
        var parts = [];
        for (var i = 0; i < v.length && i < 4; i++) parts.push(desc(v[i]));
        return "array " + v.length + " [" + parts.join("; ") + (v.length > 4 ? "; ..." : "") + "]";
    }
    if (v instanceof IQData)
        return "IQData " + v.getLength() + " @" + v.getSampleRate() + " centre " +
               Math.round(v.getCenterFrequency() * 1e6) + first(v);
    if (v instanceof FloatData) {
        var f = new Float32Array(1);
        return "FloatData " + v.getLength() + " @" + fmt(v.getSampleRate()) +
               (v.getSamples(0, f) ? " first " + fmt(f[0]) : "");
    }
    return typeof v + " " + JSON.stringify(v);
}
function t(label, f) {
    var r;
    try { r = desc(f()); } catch (e) { r = "throws " + (e instanceof TypeError ? "TypeError" : String(e)); }
    print(label + " -> " + r);
}
function block(n, rate, centreMHz) {
    var iq = DSP.tone(1000, n, rate);
    iq.setCenterFrequency(centreMHz);
    return iq;
}

var iq = block(4096, 48000, 1.0);   // a 1 kHz tone at 48 kS/s, centred on 1 MHz
var none = new IQData();            // no block at all
var zero = new IQData();            // a block of no samples
zero.setLength(0);
var norate = block(4096, 48000, 0);
norate.setSampleRate(0);

print("FLAG_VERSION " + DSP.FLAG_VERSION + ", " + Object.keys(DSP).join(","));

t("tone 8", function () { return DSP.tone(1000, 8, 48000); });
t("tone strings", function () { return DSP.tone("12000", "4", "48000"); });
t("tone amp phase", function () { return DSP.tone(1000, 4, 48000, 0.5, Math.PI / 2); });
t("tone 0 Hz", function () { return DSP.tone(0, 4, 48000, 3); });
t("tone 0 Hz rate 0", function () { return DSP.tone(0, 4, 0); });
t("tone NaN Hz", function () { return DSP.tone(NaN, 4, 48000); });
t("tone negative rate", function () { return DSP.tone(12000, 4, -48000); });
t("tone two args", function () { return DSP.tone(1000, 8); });
t("tone count 0", function () { return DSP.tone(1000, 0, 48000); });
t("tone count -5", function () { return DSP.tone(1000, -5, 48000); });
t("tone count NaN", function () { return DSP.tone(1000, NaN, 48000); });
t("tone count 2^27+1", function () { return DSP.tone(1000, 134217729, 48000); });
t("tone count 1e300", function () { return DSP.tone(1000, 1e300, 48000); });
t("tone rate 0", function () { return DSP.tone(1000, 8, 0); });
t("tone rate NaN", function () { return DSP.tone(1000, 8, NaN); });
t("tone Infinity Hz", function () { return DSP.tone(Infinity, 8, 48000); });

t("shift", function () { return DSP.shift(iq, -1000); });
t("shift one arg", function () { return DSP.shift(iq); });
t("shift not IQData", function () { return DSP.shift({}, 1000); });
t("shift number", function () { return DSP.shift(5, 1000); });
t("shift no block", function () { return DSP.shift(none, 1000); });
t("shift empty block", function () { return DSP.shift(zero, 1000); });
t("shift channel 1", function () { return DSP.shift(iq, 1000, 1); });
t("shift channel -1", function () { return DSP.shift(iq, 1000, -1); });
t("shift channel NaN", function () { return DSP.shift(iq, -1000, NaN); });
t("shift NaN Hz", function () { return DSP.shift(iq, NaN); });
t("shift 1e40 Hz", function () { return DSP.shift(iq, 1e40); });
t("shift rate 0", function () { return DSP.shift(norate, 1000); });

t("square", function () { return DSP.square(iq); });
t("square none", function () { return DSP.square(); });
t("square not IQData", function () { return DSP.square("iq"); });
t("square no block", function () { return DSP.square(none); });
t("square channel 1", function () { return DSP.square(iq, 1); });
t("quadric", function () { return DSP.quadric(iq); });
t("quadric second not read", function () { return DSP.quadric(iq, 1); });
t("quadric channel 1", function () { return DSP.quadric(iq, 0, 1); });
t("quadric four args", function () { return DSP.quadric(iq, 0, 1, 2); });
t("quadric none", function () { return DSP.quadric(); });
t("quadric empty block", function () { return DSP.quadric(zero); });

t("filter", function () { return DSP.filter(iq, 4800); });
t("filter D 4 shift -1000", function () { return DSP.filter(iq, 4800, 4, -1000); });
t("filter D 0", function () { return DSP.filter(iq, 4800, 0); });
t("filter D -3", function () { return DSP.filter(iq, 4800, -3); });
t("filter D NaN", function () { return DSP.filter(iq, 4800, NaN); });
t("filter D 1e12", function () { return DSP.filter(iq, 4800, 1e12); });
t("filter short block", function () { return DSP.filter(block(2047, 48000, 1), 4800); });
t("filter one arg", function () { return DSP.filter(iq); });
t("filter bandwidth NaN", function () { return DSP.filter(iq, NaN); });
t("filter bandwidth Infinity", function () { return DSP.filter(iq, Infinity); });
t("filter bandwidth 0", function () { return DSP.filter(iq, 0); });
t("filter shift NaN", function () { return DSP.filter(iq, 4800, 1, NaN); });
t("filter channel 1", function () { return DSP.filter(iq, 4800, 1, 0, 1); });
t("filter rate 0", function () { return DSP.filter(norate, 4800); });
t("filter no block", function () { return DSP.filter(none, 4800); });
t("filter not IQData", function () { return DSP.filter([], 4800); });

t("resample 0.5", function () { return DSP.resample(iq, 0.5); });
t("resample -0.5", function () { return DSP.resample(iq, -0.5); });
t("resample one arg", function () { return DSP.resample(iq); });
t("resample 0", function () { return DSP.resample(iq, 0); });
t("resample 1e-7", function () { return DSP.resample(iq, 1e-7); });
t("resample NaN", function () { return DSP.resample(iq, NaN); });
t("resample string", function () { return DSP.resample(iq, "2"); });
t("resample object", function () { return DSP.resample(iq, {}); });
t("resample 1e12", function () { return DSP.resample(iq, 1e12); });
t("resample Infinity", function () { return DSP.resample(iq, Infinity); });
t("resample no block", function () { return DSP.resample(none, 2); });
t("resample not IQData", function () { return DSP.resample({}, 2); });
t("resample channel 1", function () { return DSP.resample(iq, 2, 1); });
t("resample four args", function () { return DSP.resample(iq, 2, 1, 5); });

t("decompose 64 / 4", function () { return DSP.decompose(block(64, 48000, 1), 4); });
t("decompose 60 / 4", function () { return DSP.decompose(block(60, 48000, 1), 4); });
t("decompose 3 bands", function () { return DSP.decompose(iq, 3); });
t("decompose centre 0", function () { return DSP.decompose(block(64, 48000, 0), 4); });
t("decompose one arg", function () { return DSP.decompose(iq); });
t("decompose 0 bands", function () { return DSP.decompose(iq, 0); });
t("decompose -4 bands", function () { return DSP.decompose(iq, -4); });
t("decompose NaN bands", function () { return DSP.decompose(iq, NaN); });
t("decompose 1e12 bands", function () { return DSP.decompose(iq, 1e12); });
t("decompose shift NaN", function () { return DSP.decompose(iq, 4, NaN); });
t("decompose rate 0", function () { return DSP.decompose(norate, 4); });
t("decompose rate 0 shift", function () { return DSP.decompose(norate, 4, 100); });
t("decompose channel 1", function () { return DSP.decompose(iq, 4, undefined, 1); });
t("decompose no block", function () { return DSP.decompose(none, 4); });

t("fmdemod", function () { return DSP.fmdemod(iq); });
t("fmdemod none", function () { return DSP.fmdemod(); });
t("fmdemod no block", function () { return DSP.fmdemod(none); });
t("fmdemod not IQData", function () { return DSP.fmdemod(null); });
t("fmdemod channel 1", function () { return DSP.fmdemod(iq, 1); });

t("rmsprofile 1000 / 100", function () { return DSP.rmsprofile(block(1000, 48000, 1), 100); });
t("rmsprofile 50 / 100", function () { return DSP.rmsprofile(block(50, 48000, 1), 100); });
t("rmsprofile window 1e300", function () { return DSP.rmsprofile(iq, 1e300); });
t("rmsprofile one arg", function () { return DSP.rmsprofile(iq); });
t("rmsprofile window 0", function () { return DSP.rmsprofile(iq, 0); });
t("rmsprofile window -1", function () { return DSP.rmsprofile(iq, -1); });
t("rmsprofile window NaN", function () { return DSP.rmsprofile(iq, NaN); });
t("rmsprofile no block", function () { return DSP.rmsprofile(none, 10); });
t("rmsprofile channel 1", function () { return DSP.rmsprofile(iq, 10, 1); });

var ref = DSP.tone(3000, 64, 48000);
var sig = new IQData();
sig.setLength(512);
sig.setSampleRate(48000);
sig.setSamples(100, (function () { var b = new Float32Array(128); ref.getSamples(0, b); return b; })());
t("matchedfilter", function () { return DSP.matchedfilter(sig, ref); });
t("matchedfilter one arg", function () { return DSP.matchedfilter(sig); });
t("matchedfilter not IQData", function () { return DSP.matchedfilter(sig, {}); });
t("matchedfilter no block", function () { return DSP.matchedfilter(sig, none); });
t("matchedfilter empty reference", function () { return DSP.matchedfilter(sig, zero); });
t("matchedfilter signal rate 0", function () { return DSP.matchedfilter(norate, ref); });
t("matchedfilter offset, rate 0", function () { return DSP.matchedfilter(norate, ref, 1000); });
t("matchedfilter offset NaN", function () { return DSP.matchedfilter(sig, ref, NaN); });
t("matchedfilter offset 1e30", function () { return DSP.matchedfilter(sig, ref, 1e30); });
t("matchedfilter short signal", function () { return DSP.matchedfilter(DSP.tone(3000, 100, 48000), ref); });

t("offset", function () { var v = DSP.offset(iq); return Math.abs(v - 1000) < 3 ? "near 1000 Hz" : v; });
t("offset one sample", function () { return DSP.offset(block(1, 48000, 1)); });
t("offset none", function () { return DSP.offset(); });
t("offset not IQData", function () { return DSP.offset({}); });
t("offset no block", function () { return DSP.offset(none); });
t("offset rate 0", function () { return DSP.offset(norate); });
t("offset channel 1", function () { return DSP.offset(iq, 0, 1); });

// Arguments whose valueOf changes the input: the function reads its numbers
// first and then the samples the input holds at that time.
function shrinking(iq, n, value) { return { valueOf: function () { iq.setLength(n); return value; } }; }
var v1 = block(4096, 48000, 1);
t("shift, rate emptied", function () { return DSP.shift(v1, shrinking(v1, 0, 100)); });
var v2 = block(4096, 48000, 1);
t("filter, length cut", function () { return DSP.filter(v2, shrinking(v2, 3000, 4800), 2); });
var v3 = block(4096, 48000, 1);
t("decompose, length cut", function () { return DSP.decompose(v3, 4, shrinking(v3, 64, 0)); });
var v4 = block(4096, 48000, 1);
t("rmsprofile, length cut", function () { return DSP.rmsprofile(v4, 100, shrinking(v4, 150, 0)); });
var v5 = block(4096, 48000, 1);
t("resample, length cut", function () { return DSP.resample(v5, 2, shrinking(v5, 100, 0)); });
var v6 = sig.part(0, 512);
t("matchedfilter, signal emptied", function () { return DSP.matchedfilter(v6, ref, shrinking(v6, 0, 100)); });

DSP.tone(1000, 8, 48000).dump();
