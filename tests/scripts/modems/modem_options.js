// How the modem classes' configure reads numeric options: a number is taken,
// any other value is never converted from its text or truth value. NBFM,
// AMPModem, FSKModem and GMSKModem read it as NaN (refused by the range
// checks; an integer option reads 0), QPSKModem and AFSKModem raise the
// engine's type error.
function outcome(f) {
    try {
        return String(f());
    } catch (e) {
        return e instanceof TypeError ? "TypeError" : "throws " + e;
    }
}
var makers = {
    NBFM: function () { return new NBFM("n"); },
    AMPModem: function () { return new AMPModem("a"); },
    FSKModem: function () { return new FSKModem("f"); },
    GMSKModem: function () { return new GMSKModem("g"); },
    QPSKModem: function () { return new QPSKModem("q"); },
    AFSKModem: function () { return new AFSKModem("k"); }
};
// class, option, a number it takes, the same number spelt as a text
var cases = [
    ["NBFM", "modulation_index", 0.5, "0.5"],
    ["AMPModem", "modulation_index", 0.5, "0.5"],
    ["FSKModem", "sps", 8, "8"],
    ["FSKModem", "bps", 2, "2"],
    ["FSKModem", "spacing", 0.3, "0.3"],
    ["GMSKModem", "sps", 4, "4"],
    ["GMSKModem", "delay", 3, "3"],
    ["GMSKModem", "bt", 0.5, "0.5"],
    ["QPSKModem", "resample_factor", 4, "4"],
    ["QPSKModem", "ntaps", 9, "9"],
    ["QPSKModem", "rolloff", 0.5, "0.5"],
    ["AFSKModem", "bit_rate", 1200, "1200"],
    ["AFSKModem", "low_tone", 1000, "1000"],
    ["AFSKModem", "high_tone", 2400, "2400"]
];
cases.forEach(function (c) {
    var row = [];
    [c[2], c[3], true, null, [c[2]]].forEach(function (v) {
        var m = makers[c[0]](), o = {};
        o[c[1]] = v;
        var r = outcome(function () { return m.configure(o); });
        if (c[0] === "FSKModem" && r === "true") r += " sps " + m.getSamplesPerSymbol();
        row.push(r);
    });
    print(c[0] + " " + c[1] + ": " + row.join(" | "));
});
