// Construction, sizes, rates, sample access and editing of IQData.
function show(label, v) { print(label + " " + JSON.stringify(v)); }
function fill(iq, n) {
    var b = new Float32Array(2 * n);
    for (var i = 0; i < n; i++) { b[2 * i] = i; b[2 * i + 1] = -i; }
    return iq.setSamples(0, b);
}
function first(iq, n) {
    var b = new Float32Array(2 * n);
    var got = iq.getSamples(0, b);
    return [got, Array.prototype.slice.call(b, 0, 2 * got)];
}

var a = new IQData();
show("empty", [a.getLength(), a.getDuration(), a.getChannelCount(), a.getSampleRate(), a.getGPS()]);
show("setLength", [a.setLength(4), first(a, 4)]);
show("setLength 2", [a.setLength(2), first(a, 2), a.getSamples(0, new Float32Array(6))]);
var named = new IQData("named");
show("foreign arg", [new IQData(12).getLength(), new IQData({}).getLength(), named.getLength()]);
try { IQData(); } catch (e) { show("no new", e instanceof TypeError); }

var b = new IQData("b");
b.setLength(1000);
show("fill", fill(b, 1000));
b.setSampleRate(3);
show("duration", b.getDuration());
b.setSampleRate(-48000.7);
b.setCenterFrequency(-5);
show("rate/freq", [b.getSampleRate(), b.getCenterFrequency()]);
b.setCenterFrequency(145.8);
show("freq", b.getCenterFrequency());
var buf = new Float32Array(2000);
show("whole block", [b.getSamples(0, buf), buf[0], buf[1], buf[1998]]);
show("one too many", b.getSamples(0, new Float32Array(2002)));
show("bad offsets", [b.getSamples(-1, new Float32Array(2)), b.getSamples(999, new Float32Array(2)),
    b.getSamples(1000, new Float32Array(2)), b.getSamples(1e12, new Float32Array(2)),
    b.getSamples("x", new Float32Array(2)), b.getSamples(0, new Float32Array(1)),
    b.getSamples(0, [1, 2]), b.getSamples(0)]);
var view = new Uint8Array(24);
show("byte view", [b.getSamples(5, view), new Float32Array(view.buffer)[0]]);
var dv = new DataView(new ArrayBuffer(16), 0, 16);
show("set from view", [b.setSamples(0, dv), first(b, 1)[1]]);

var p = b.part(10, 0);
show("part", [p.getLength(), first(p, 1)[1], p.getSampleRate(), p.getCenterFrequency()]);
show("part beyond", [b.part(200000, 10).getLength(), b.part(10, 5, 1).getLength(), b.part(-10, -5).getLength()]);
show("part huge", b.part(0, 4e12).getLength());
try { b.part(1); } catch (e) { show("part err", e); }
try { b.setLength(); } catch (e) { show("setLength err", e); }
try { b.setSampleRate(1, 2); } catch (e) { show("rate err", e); }
try { b.setCenterFrequency(); } catch (e) { show("freq err", e); }

var c = new IQData();
show("append empty", [c.append(new IQData()), c.getLength()]);
show("append to none", [c.append(p), c.getLength(), first(c, 1)[1]]);
show("append", [c.append(p), c.getLength(), c.append(5), c.append({}), c.getLength()]);

var ones = new IQData();
ones.setLength(16);
var o = new Float32Array(32);
for (var i = 0; i < 16; i++) o[2 * i] = 1;
ones.setSamples(0, o);
show("rms", [Math.round(ones.rms() * 1e6) / 1e6, ones.rms(1), ones.rms(0, 1), new IQData().rms()]);

show("huge sizes", [new IQData().setLength(1e12), new IQData().setLength(-4), new IQData().setLength(NaN)]);

var r = b.getReal();
var im = b.getImag();
var rb = new Float32Array(2);
r.getSamples(0, rb);
var ib = new Float32Array(2);
im.getSamples(1, ib);
show("real/imag", [r.getLength(), r.getSampleRate(), rb[0], rb[1], ib[0], ib[1], b.getReal(2).getLength()]);

show("freqShift", [b.freqShift(1000.1), new IQData().freqShift(5)]);
try { b.freqShift("x"); } catch (e) { show("freqShift err", e instanceof TypeError); }

show("attribute none", [b.getAttribute(), new IQData(3).getAttribute()]);
show("attribute", [b.setAttribute({a: 1, s: "t"}), b.getAttribute()]);
show("attribute no json", [b.setAttribute(undefined), b.setAttribute(function () {}), b.getAttribute()]);
var fresh = new IQData();
show("attribute on empty", [fresh.setAttribute([1, 2]), fresh.getLength(), fresh.getAttribute()]);
show("no native", [new IQData(1).getLength(), new IQData(1).setAttribute(1), new IQData(1).readFromQueue({}),
    typeof new IQData(1).getTimestamp(), new IQData(1).getPowerSpectrum(16)]);
show("readFromQueue", [b.readFromQueue(5), b.readFromQueue({})]);
show("prototype", Object.keys(IQData.prototype));
