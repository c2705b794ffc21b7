// What saves cost through the program, for running one build beside another
// in the same run (the script says nothing of the commit it runs on):
//     cp bench/save_costs.js DIR/ && ORVANTIS -f DIR/save_costs.js
// Prints, in ms: 200 WAV saves of 8,192 samples over one name; the best of
// three CF32 saves of 10,000,000 samples (80 MB) over an existing file; the
// same over a file with a second name (written in place where a build
// replaces only files with one name). Files are made beside the script.
function block(n) {
    var d = new IQData("b");
    d.setLength(n);
    d.setSampleRate(1000000);
    var piece = 8192, s = new Float32Array(2 * piece);
    for (var i = 0; i < s.length; i++) s[i] = ((i * 37) % 2000) / 2000 - 0.5;
    for (var at = 0; at < n; at += piece) d.setSamples(at, n - at < piece ? s.subarray(0, 2 * (n - at)) : s);
    return d;
}
function best(f) {
    var b = 1e30;
    for (var r = 0; r < 3; r++) {
        var t = timestamp();
        f();
        b = Math.min(b, timestamp() - t);
    }
    return b;
}
var small = block(8192);
var wav = best(function () {
    for (var k = 0; k < 200; k++) if (!small.saveToFile("costs_small.wav")) print("save failed");
});
var big = block(10000000);
big.saveToFile("costs_big.cf32");
var cf32 = best(function () { if (!big.saveToFile("costs_big.cf32")) print("save failed"); });
big.saveToFile("costs_linked.cf32");
System.exec({command: "/bin/ln", args: ["-f", "costs_linked.cf32", "costs_linked2.cf32"]});
var linked = best(function () { if (!big.saveToFile("costs_linked.cf32")) print("save failed"); });
["costs_small.wav", "costs_big.cf32", "costs_linked.cf32", "costs_linked2.cf32"].forEach(function (f) { IO.fdelete(f); });
print("costs wav200=" + wav + " cf32=" + cf32 + " cf32linked=" + linked);
