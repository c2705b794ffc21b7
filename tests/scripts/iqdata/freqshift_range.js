// freqShift of a shift that is not finite, or that would move the centre out
// of the whole-Hz range, changes neither the samples nor the centre; the
// answer is still the argument in single precision.
function block(centerMHz) {
    var iq = new IQData("s");
    iq.setLength(4);
    iq.setSamples(0, new Float32Array([1, 0, 0, 1, -1, 0, 0, -1]));
    iq.setSampleRate(1000);
    iq.setCenterFrequency(centerMHz);
    return iq;
}
function samples(iq) {
    var b = new Float32Array(8);
    iq.getSamples(0, b);
    return Array.prototype.join.call(b, ",");
}
function shift(iq, hz) {
    var before = samples(iq);
    var answer = iq.freqShift(hz);
    print(String(hz) + " -> " + String(answer) + ", centre " + String(iq.getCenterFrequency()) + " MHz, samples " +
          (samples(iq) === before ? "kept" : "shifted"));
}

[1e19, -1e19, 9.3e18, -9.3e18, Infinity, -Infinity, NaN, 1e300].forEach(function (hz) { shift(block(100), hz); });

// At the top of the range: 9.2e18 Hz plus 2e16 fits, plus 3e16 does not.
var top = block(9.2e12);
shift(top, 3e16);
shift(top, 2e16);
// And at the bottom: from 0 Hz down by 9.2e18 fits, twice does not.
var bottom = block(0);
shift(bottom, -9.2e18);
shift(bottom, -9.2e18);
// An ordinary shift still works.
shift(block(100), 250.5);
