// FloatData: construction, length, rate, statistics and sample access.
function show(label, v) { print(label + " " + JSON.stringify(v)); }
var f = new FloatData("audio");
show("new", [f.getLength(), f.getSampleRate(), f.mean(), f.std(), f.getDuration()]);
show("setLength 3", [f.setLength(3), f.getSamples(0, new Float32Array(3))]);
var b = new Float32Array([1, 2, 3]);
show("set", [f.setSamples(0, b), f.mean(), f.std()]);
var out = new Float32Array(3);
show("get", [f.getSamples(0, out), Array.prototype.slice.call(out)]);
show("grow", [f.setLength(5), f.getSamples(0, out), f.getSamples(2, out), Array.prototype.slice.call(out)]);
show("cut", [f.setLength(2), f.getSamples(0, new Float32Array(3)), f.getSamples(1, new Float32Array(1))]);
show("bad", [f.getSamples(-1, new Float32Array(1)), f.getSamples(0, new Uint8Array(3)), f.getSamples(0, "xx"),
    f.setSamples(2, new Float32Array(1)), f.setLength(-3), f.setLength(1e12), f.setLength(NaN)]);
var g = new FloatData("rate");
g.setLength(24000);
g.setSampleRate(48000);
show("duration", [g.getSampleRate(), g.getDuration()]);
g.setSampleRate(44100.7);
show("rate", g.getSampleRate());
var one = new FloatData("one");
one.setLength(1);
show("std of one", [one.mean(), isNaN(one.std())]);
show("no native", [new FloatData().getLength(), new FloatData(5).mean(), new FloatData({}).setLength(3)]);
try { FloatData("x"); } catch (e) { show("no new", e instanceof TypeError); }
var iq = new IQData();
iq.setLength(3);
iq.setSampleRate(1000);
iq.setSamples(0, new Float32Array([1, -1, 2, -2, 3, -3]));
var re = iq.getReal();
var im = iq.getImag(1);
show("from IQData", [re.getLength(), re.getSampleRate(), re.mean(), im.mean(), re.getDuration()]);
show("prototype", Object.keys(FloatData.prototype));
