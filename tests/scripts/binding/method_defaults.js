// What every method of every class answers when `this` has no native object
// of its class: a plain object, one that only inherits the prototype, and an
// object of another class. Each line: the method, then one answer per
// receiver and argument list, a run of equal answers as "answer*count".
var classes = [
    ["SharedMap", SharedMap], ["IQData", IQData], ["FloatData", FloatData], ["JSRadio", JSRadio],
    ["UDPEndpoint", UDPEndpoint], ["Hub", Hub], ["JSIQQueue", JSIQQueue], ["DDC", DDC], ["Resampler", Resampler],
    ["NBFM", NBFM], ["AMPModem", AMPModem], ["GMSKModem", GMSKModem], ["QPSKModem", QPSKModem], ["FSKModem", FSKModem],
    ["AFSKModem", AFSKModem], ["AX25", AX25], ["Satellite", Satellite], ["Observer", Observer], ["SQLite", SQLite],
    ["SerialPort", SerialPort]
];
var argLists = [[], [1], [1, 2], [[]]];

function answer(fn, receiver, args, name) {
    try {
        var r = fn.apply(receiver, args);
        // The time of day, where there is no block to stamp it.
        if (name === "getTimestamp") return typeof r;
        return typeof r + ":" + JSON.stringify(r);
    } catch (e) {
        return "threw:" + String(e);
    }
}

classes.forEach(function (entry) {
    var name = entry[0];
    var proto = entry[1].prototype;
    var foreign = name === "IQData" ? new FloatData("other") : new IQData();
    var receivers = [{}, Object.create(proto), foreign];
    Object.getOwnPropertyNames(proto).forEach(function (m) {
        if (typeof proto[m] !== "function") return;
        var parts = [];
        receivers.forEach(function (rc) {
            argLists.forEach(function (args) { parts.push(answer(proto[m], rc, args, m)); });
        });
        var runs = [];
        parts.forEach(function (p) {
            var last = runs[runs.length - 1];
            if (last && last[0] === p) last[1]++; else runs.push([p, 1]);
        });
        print(name + "." + m + " " + runs.map(function (r) { return r[1] > 1 ? r[0] + "*" + r[1] : r[0]; }).join(" "));
    });
});
