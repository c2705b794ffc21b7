// Capture methods: arguments, answers and failures seen by scripts.
var r = Soapy.makeDevice({query: "driver=simradio,hw_serial=C1,mtu=4096"});
function kind(v) {
    return v instanceof IQData ? "IQData" : String(v);
}
function thrown(f) {
    try {
        f();
        return "nothing thrown";
    } catch (e) {
        return "thrown: " + e;
    }
}
print(thrown(function () { r.Capture(); }));
print(thrown(function () { r.Capture(1, 2); }));
print(thrown(function () { r.CaptureAllChannels(); }));
print("Capture(-1) " + kind(r.Capture(-1)) + ", Capture(0) " + kind(r.Capture(0)) + ", Capture(1000) " +
      kind(r.Capture(1000)) + ", Capture(1e12) " + kind(r.Capture(1e12)));
print("CaptureAllChannels(0) " + kind(r.CaptureAllChannels(0)) + ", (100) " + kind(r.CaptureAllChannels(100)));
print("captureSubBand bw 0 " + kind(r.captureSubBand(1000, 0, 0)) + ", count -5 " +
      kind(r.captureSubBand(-5, 0, 100000)) + ", 1000 at +25 kHz " + kind(r.captureSubBand(1000, 25000, 250000)) +
      ", huge " + kind(r.captureSubBand(2000000000, 0, 1)));
// A centre that is not a finite number of reasonable size is refused.
var centres = [NaN, Infinity, -Infinity, 1e30, -1e30];
print("captureSubBand centre " + centres.map(function (c) { return kind(r.captureSubBand(1000, c, 250000)); }).join(" "));
print("multiCapture centre " + centres.map(function (c) {
    return kind(r.multiCapture([{center_freq_mhz: 100, samples: 100}, {center_freq_mhz: c, samples: 100}]));
}).join(" "));
// Sample counts that no memory holds fail as captures.
print("multiCapture samples " + [Infinity, 1e300, 1.8446744073709552e19].map(function (n) {
    return kind(r.multiCapture([{center_freq_mhz: 100, samples: n}]));
}).join(" "));
print("multiCapture() " + r.multiCapture() + ", (\"x\") " + r.multiCapture("x"));
var a = r.multiCapture([{center_freq_mhz: 433.92, samples: 10000}, {center_freq_mhz: 100},
                        {center_freq_mhz: 101, samples: 100, samplerate: 1000000}]);
print("multiCapture: " + a.length + " " + kind(a[0]) + " " + kind(a[1]) + " " + kind(a[2]));
print("no valid step: " + JSON.stringify(r.multiCapture([{samples: 10}, null, 5, "x", {center_freq_mhz: -1}])));
print("absurd count: " + r.multiCapture([{center_freq_mhz: 100, samples: 1e15}]));
var sparse = [];
sparse[4000000000] = {center_freq_mhz: 100, samples: 10};
print("sparse list: " + r.multiCapture(sparse));

var refuse = Soapy.makeDevice({query: "driver=simradio,hw_serial=C2,refuse_rate=250000"});
print("refused rate: " + refuse.multiCapture([{center_freq_mhz: 100, samples: 100},
                                              {center_freq_mhz: 100, samples: 100, samplerate: 250000}]));
var act = Soapy.makeDevice({query: "driver=simradio,hw_serial=C3,fail_activate=1"});
print("activation fails: " + kind(act.Capture(100)));
var setup = Soapy.makeDevice({query: "driver=simradio,hw_serial=C4,fail_setup=1"});
print("setup fails: " + kind(setup.Capture(100)) + " " + setup.multiCapture([{center_freq_mhz: 100, samples: 1}]) +
      " available " + setup.isAvailable());
