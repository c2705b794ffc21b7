// What "Resampler" answers for each kind of argument, and the blocks a
// write makes.
function tryIt(label, f) {
    try {
        var r = f();
        print(label + " -> " + (r instanceof IQData ? "IQData " + r.getLength() : String(r)));
        return r;
    } catch (e) {
        print(label + " throws " + e);
    }
}
var iq = new IQData("in");
iq.setLength(100000);
iq.setSampleRate(48000);
iq.setCenterFrequency(145.5);

tryIt("new Resampler(1, 2)", function () { return new Resampler(1, 2); });
var named = new Resampler("x");
tryIt("no native write", function () { return named.write(iq, 2); });
tryIt("no native read", function () { return named.read(); });

var r = new Resampler();
tryIt("write one argument", function () { return r.write(iq); });
tryIt("write three arguments", function () { return r.write(iq, 2, 3); });
tryIt("write number", function () { return r.write(5, 2); });
tryIt("write empty IQData", function () { return r.write(new IQData("none"), 2); });
[0.0005, 0, -1, NaN, 2000, Infinity, -Infinity, "x"].forEach(function (v) {
    tryIt("ratio " + v, function () { return r.write(iq, v); });
});
tryIt("write ratio 2", function () { return r.write(iq, 2); });
for (var i = 0; i < 2; i++) {
    var b = r.read();
    print("block " + b.getLength() + " @" + b.getSampleRate() + " centre " + b.getCenterFrequency() +
          " same time " + (b.getTimestamp() == iq.getTimestamp()));
}
tryIt("write ratio 0.5 of 1000", function () { return r.write(iq.part(0, 1000), 0.5); });
print("block " + r.read().getLength());
