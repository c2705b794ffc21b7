// What "DDC" answers for each kind of argument and state, and what a
// refused call leaves behind.
function tryIt(label, f) {
    try {
        var r = f();
        print(label + " -> " + (r instanceof IQData ? "IQData " + r.getLength() : String(r)));
        return r;
    } catch (e) {
        print(label + " throws " + e);
    }
}
function block(n, rate, hz) {
    var iq = new IQData("in");
    iq.setLength(n);
    iq.setSampleRate(rate);
    iq.setCenterFrequency(100);
    var a = new Float32Array(2 * n);
    for (var i = 0; i < n; i++) {
        a[2 * i] = 0.5 * Math.cos(2 * Math.PI * hz * i / rate);
        a[2 * i + 1] = 0.5 * Math.sin(2 * Math.PI * hz * i / rate);
    }
    iq.setSamples(0, a);
    return iq;
}
function drain(d) { var k = 0; while (d.read().getLength() > 0) k++; return k; }

tryIt("new DDC(1, 2)", function () { return new DDC(1, 2); });
var bare = new DDC(5);
tryIt("bare write", function () { return bare.write(block(100, 48000, 0)); });
tryIt("bare read", function () { return bare.read(); });
tryIt("bare setSquelchLevel", function () { return bare.setSquelchLevel(0, true); });
tryIt("bare setCenter", function () { return bare.setCenter(10); });

var d = new DDC("d");
tryIt("write before setOutBandwidth", function () { return d.write(block(1000, 48000, 0)); });
tryIt("read empty", function () { return d.read(); });
[0, -5, 0.5, NaN, "x", undefined].forEach(function (v) {
    tryIt("setOutBandwidth " + v, function () { return d.setOutBandwidth(v); });
});
tryIt("setDemodulator IQData", function () { return d.setDemodulator(new IQData("x")); });
tryIt("setDemodulator bare NBFM", function () { return d.setDemodulator(new NBFM()); });
tryIt("setAGC 1", function () { return d.setAGC(1); });
tryIt("write number", function () { return d.write(5); });
tryIt("write empty IQData", function () { return d.write(new IQData("none")); });

// Pass-through: no stage, no filter; one block per write, the centre moved.
tryIt("setOutBandwidth 48000", function () { return d.setOutBandwidth(48000); });
tryIt("setCenter 1000 (input rate known)", function () { return d.setCenter(1000); });
tryIt("write 4800", function () { return d.write(block(4800, 48000, 1000)); });
var out = tryIt("read", function () { return d.read(); });
print("rate " + out.getSampleRate() + " centre " + out.getCenterFrequency() + " offset " + Math.round(DSP.offset(out)));
// Refused after configuration: the centre and the tuning stay.
[24000, -30000, NaN, Infinity].forEach(function (v) {
    tryIt("setCenter " + v, function () { return d.setCenter(v); });
});
d.write(block(4800, 48000, 1000));
out = d.read();
print("rate " + out.getSampleRate() + " centre " + out.getCenterFrequency() + " offset " + Math.round(DSP.offset(out)));
tryIt("setCenter -2000", function () { return d.setCenter(-2000); });
d.write(block(4800, 48000, 1000));
out = d.read();
print("centre " + out.getCenterFrequency() + " offset " + Math.round(DSP.offset(out)));
print("the written block is unchanged: " + (function () {
    var b = block(4800, 48000, 1000), before = new Float32Array(9600), after = new Float32Array(9600);
    b.getSamples(0, before);
    d.write(b);
    drain(d);
    b.getSamples(0, after);
    for (var i = 0; i < 9600; i++) if (before[i] !== after[i]) return false;
    return true;
})());

// Without a stage every write gives its block, however short.
print("short writes: " + [40, 1, 63].map(function (n) {
    d.write(block(n, 48000, 0));
    return d.read().getLength();
}).join(","));

// Ten queued blocks: the eleventh write is refused.
var results = [];
for (var i = 0; i < 11; i++) results.push(d.write(block(480, 48000, 0)));
print("eleven writes: " + results.join(","));
print("drained " + drain(d));

// Squelch: 200 dB drops everything, -200 dB only exact silence.
d.setSquelchLevel(200, true);
d.write(block(480, 48000, 0));
print("squelch 200: " + drain(d));
d.setSquelchLevel(-200, true);
d.write(block(480, 48000, 0));
var silent = new IQData("silent");
silent.setLength(480);
silent.setSampleRate(48000);
d.write(silent);
print("squelch -200: " + drain(d));
d.setSquelchLevel(0, false);

// Output rates the chain cannot make, rates that are no rates.
var up = new DDC("up");
up.setOutBandwidth(96000);
tryIt("output above the input rate", function () { return up.write(block(4800, 48000, 0)); });
var huge = new DDC("huge");
huge.setOutBandwidth(1e12);
tryIt("output rate 1e12", function () { return huge.write(block(4800, 48000, 0)); });
var r0 = new DDC("r0");
r0.setOutBandwidth(12500);
tryIt("input rate 0", function () { return r0.write(block(4800, 0, 0)); });
tryIt("input rate 1", function () { return r0.write(block(4800, 1, 0)); });

// Far more input samples per output than the band filter releases at once
// (3200 per output, 2048 per filter block): a block without an output
// queues nothing, neither taking room in the queue nor reading like an
// empty queue.
var slow = new DDC("slow");
slow.setOutBandwidth(5);
var wrote = [];
for (var w = 0; w < 12; w++) wrote.push(slow.write(block(2048, 16000, 0)));
var lengths = [];
for (var b = slow.read(); b.getLength() > 0; b = slow.read()) lengths.push(b.getLength());
print("slow writes: " + wrote.join(",") + "; outputs " + lengths.join(","));

// A demodulator whose script object is gone stays in use.
var fm = new DDC("fm");
fm.setOutBandwidth(48000);
(function () { var n = new NBFM("n"); n.configure({modulation_index: 0.5}); fm.setDemodulator(n); })();
Duktape.gc();
Duktape.gc();
fm.write(block(4800, 48000, 1200));
var audio = fm.read(), s = new Float32Array(2);
audio.getSamples(100, s);
// A steady 1200 Hz carrier: 1200 / 48000 / 0.5 = 0.05 in both parts.
print("demodulated " + s[0].toFixed(4) + " " + s[1].toFixed(4));
