// What the modem classes and the Framing module answer for missing, wrong,
// empty, out-of-range and huge arguments: a value of the kind the call answers
// for good arguments, or a script error; never a crash or the library ending
// the process.
function desc(v) {
    if (v === undefined) return "undefined";
    if (typeof v === "number" || typeof v === "boolean") return typeof v + " " + v;
    if (v instanceof IQData) return "IQData " + v.getLength() + " @" + v.getSampleRate();
    if (v instanceof FloatData) return "FloatData " + v.getLength() + " @" + v.getSampleRate();
    if (v instanceof Uint8Array || v instanceof ArrayBuffer || typeof v === "object" && v !== null && "length" in v)
        return "buffer " + v.length;
    return typeof v + " " + JSON.stringify(v);
}
function t(what, f) {
    var r;
    try { r = desc(f()); } catch (e) { r = "throws " + (typeof e === "string" ? e : e.name); }
    print(what + " -> " + r);
}
var one = new Uint8Array([1]), ten = new Uint8Array(10), empty = new Uint8Array(0);

// Objects without a native object.
t("GMSK no name configure", function () { return new GMSKModem().configure({}); });
t("GMSK no name modulate", function () { return new GMSKModem().modulate(one); });
t("FSK no name configure", function () { return new FSKModem(5).configure({}); });
t("FSK no name sps", function () { return new FSKModem().getSamplesPerSymbol(); });
t("QPSK no name modulate", function () { return new QPSKModem().modulate(one); });
t("AFSK no name configure", function () { return new AFSKModem().configure({}); });
t("AFSK no name modulateBits", function () { return new AFSKModem().modulateBits(one); });
t("AFSK no name modulateBits empty", function () { return new AFSKModem().modulateBits(empty); });

var g = new GMSKModem("g");
t("GMSK modulate before configure", function () { return g.modulate(one); });
t("GMSK modulate empty", function () { return g.modulate(empty); });
t("GMSK modulate not a buffer", function () { return g.modulate("abc"); });
t("GMSK modulate two args", function () { return g.modulate(one, one); });
t("GMSK configure no args", function () { return g.configure(); });
t("GMSK configure number", function () { return g.configure(5); });
[{sps: 1}, {sps: -3}, {sps: 1e12}, {sps: "x"}, {sps: 65}, {delay: 0}, {delay: 33}, {delay: 1e9}, {bt: 0}, {bt: 1}, {bt: -0.5}, {bt: NaN},
 {bt: Infinity}].forEach(function (o) {
    t("GMSK configure " + JSON.stringify(o), function () { return g.configure(o); });
});
t("GMSK modulate after refused configures", function () { return new GMSKModem("h").modulate(one); });
t("GMSK configure largest filter", function () { return g.configure({sps: 64, delay: 32, bt: 0.99}); });
t("GMSK modulate largest filter", function () { return g.modulate(one); });
t("GMSK configure {}", function () { return g.configure({}); });
t("GMSK modulate 0x01", function () { return g.modulate(one); });
t("GMSK configure sps 4", function () { return g.configure({sps: 4, msb_first: false}); });
t("GMSK modulate 0x01 sps 4", function () { return g.modulate(one); });
t("GMSK configure {} again", function () { return g.configure({}); });
t("GMSK modulate 0x01 defaults", function () { return g.modulate(one); });
t("GMSK configure refused keeps sps 2", function () { return g.configure({sps: 1}); });
t("GMSK modulate 0x01 still", function () { return g.modulate(one); });

var k = new FSKModem("k");
t("FSK modulate before configure", function () { return k.modulate(one); });
t("FSK modulateBits before configure", function () { return k.modulateBits(one); });
t("FSK configure no args", function () { return k.configure(); });
t("FSK configure string", function () { return k.configure("x"); });
[{bps: 0}, {bps: -1}, {bps: 12}, {bps: 1e300}, {sps: 4096}, {sps: 3000, bps: 1}, {spacing: 0}, {spacing: 0.5},
 {spacing: -1}, {spacing: NaN}].forEach(function (o) {
    t("FSK configure " + JSON.stringify(o), function () { return k.configure(o); });
});
t("FSK sps after refused configures", function () { return k.getSamplesPerSymbol(); });
t("FSK configure bps 2", function () { return k.configure({bps: 2}); });
t("FSK sps", function () { return k.getSamplesPerSymbol(); });
t("FSK modulate one byte bps 2", function () { return k.modulate(one); });
t("FSK configure bps 3 sps 5", function () { return k.configure({bps: 3, sps: 5}); });
t("FSK sps raised", function () { return k.getSamplesPerSymbol(); });
t("FSK modulate one byte bps 3", function () { return k.modulate(one); });
t("FSK configure bps 11", function () { return k.configure({bps: 11}); });
t("FSK modulate one byte bps 11", function () { return k.modulate(one); });
t("FSK configure refused keeps bps 11", function () { return k.configure({spacing: 0.7}); });
t("FSK sps kept", function () { return k.getSamplesPerSymbol(); });
t("FSK modulate not a buffer", function () { return k.modulate(5); });
t("FSK modulate empty", function () { return k.modulate(empty); });
t("FSK modulateBits not a buffer", function () { return k.modulateBits(5); });
t("FSK modulateBits 4 bytes", function () { return k.modulateBits(new Uint8Array([0, 1, 2, 3])); });

var q = new QPSKModem("q");
t("QPSK modulate before configure", function () { return q.modulate(ten); });
t("QPSK modulate not a buffer", function () { return q.modulate({}); });
t("QPSK modulate empty", function () { return q.modulate(empty); });
t("QPSK configure no args", function () { return q.configure(); });
t("QPSK configure number", function () { return q.configure(1); });
t("QPSK configure rolloff text", function () { return q.configure({rolloff: "0.3"}); });
[{resample_factor: 0}, {resample_factor: -2}, {resample_factor: 1e9}, {resample_factor: 65}, {ntaps: 0}, {ntaps: 65}, {ntaps: 1e6},
 {rolloff: -0.5}, {rolloff: 2}, {rolloff: NaN}].forEach(function (o) {
    t("QPSK configure " + JSON.stringify(o), function () { return q.configure(o); });
});
t("QPSK modulate after refused configures", function () { return q.modulate(ten); });
t("QPSK configure {}", function () { return q.configure({}); });
t("QPSK modulate 10 bytes", function () { return q.modulate(ten); });
t("QPSK configure factor 4", function () { return q.configure({resample_factor: 4}); });
t("QPSK configure {} keeps factor 4", function () { return q.configure({}); });
t("QPSK modulate 10 bytes factor 4", function () { return q.modulate(ten); });
t("QPSK configure refused keeps factor 4", function () { return q.configure({resample_factor: 0}); });
t("QPSK modulate 10 bytes still 4", function () { return q.modulate(ten); });

t("AX25 no arguments", function () { return new AX25(); });
t("AX25 4800", function () { return new AX25(4800); });
t("AX25 NaN speed", function () { return new AX25("fast"); });
var ax = new AX25(1200);
t("AX25 modulate before callsigns", function () { return ax.modulate(); });
t("AX25 modulateFSK before callsigns", function () { return ax.modulateFSK(); });
t("AX25 setFrom no args", function () { return ax.setFrom(); });
t("AX25 setFrom number", function () { return ax.setFrom(5); });
t("AX25 setFrom ssid text", function () { return ax.setFrom("N0CALL", "7"); });
// Only a decimal SSID above 15 is refused; another suffix reads as SSID 0 and
// the number argument is kept without effect on the frame.
["N0CALL-16", "N0CALL-99", "N0CALL-123", "N0CALL-x", "N0CALL-", "N0CALL--1"].forEach(function (c) {
    t("AX25 setFrom " + c, function () { return ax.setFrom(c); });
});
t("AX25 setFrom ssid 16", function () { return ax.setFrom("N0CALL", 16); });
t("AX25 setFrom ssid 20", function () { return ax.setFrom("N0CALL", 20); });
t("AX25 setTo ssid -1", function () { return ax.setTo("APRS", -1); });
t("AX25 setTo AB-CD", function () { return ax.setTo("AB-CD"); });
t("AX25 setTo N0CALL-X", function () { return ax.setTo("N0CALL-X"); });
t("AX25 N0CALL-X, N0CALL- and N0CALL 20 send N0CALL", function () {
    function samples(from, ssid) {
        var a = new AX25(1200); a.setTo("APRS");
        if (ssid === undefined) a.setFrom(from); else a.setFrom(from, ssid);
        a.setData(one);
        var m = a.modulate(), b = new Float32Array(m.getLength()); m.getSamples(0, b);
        return Array.prototype.join.call(b, ",");
    }
    var plain = samples("N0CALL");
    return samples("N0CALL-X") === plain && samples("N0CALL-") === plain && samples("N0CALL", 20) === plain &&
        samples("N0CALL-1") !== plain;
});
var ax = new AX25(1200);
t("AX25 setTo no args", function () { return ax.setTo(); });
t("AX25 modulate with no callsign accepted", function () { return ax.modulate(); });
t("AX25 setFrom N0CALL-15", function () { return ax.setFrom("N0CALL-15", 3); });
t("AX25 modulate without destination", function () { return ax.modulate(); });
t("AX25 setTo APRS", function () { return ax.setTo("APRS"); });
t("AX25 setData no args", function () { return ax.setData(); });
t("AX25 setData text", function () { return ax.setData("abc"); });
t("AX25 setData empty", function () { return ax.setData(empty); });
t("AX25 modulate no data", function () { return ax.modulate(); });
t("AX25 setData abc", function () { return ax.setData(new Uint8Array([0x61, 0x62, 0x63])); });
t("AX25 modulate abc", function () { return ax.modulate(); });
t("AX25 setData 3000 bytes", function () { return ax.setData(new Uint8Array(3000)); });
var cut3000 = ax.modulate().getLength();
ax.setData(new Uint8Array(2031));
t("AX25 3000 bytes are sent as 2031", function () { return cut3000 === ax.modulate().getLength(); });
t("AX25 9600 g3ruh modulateFSK", function () {
    var a = new AX25(9600, true); a.setFrom("N0CALL-7"); a.setTo("APRS"); a.setData(new Uint8Array([1]));
    return a.modulateFSK();
});

var a = new AFSKModem("a");
t("AFSK configure no args", function () { return a.configure(); });
t("AFSK configure number", function () { return a.configure(3); });
t("AFSK configure bit_rate text", function () { return a.configure({bit_rate: "1200"}); });
[{bit_rate: 0}, {bit_rate: -300}, {bit_rate: 1e12}, {bit_rate: 100000}, {low_tone: -5}, {high_tone: NaN},
 {high_tone: 1e30}].forEach(function (o) {
    t("AFSK configure " + JSON.stringify(o), function () { return a.configure(o); });
});
t("AFSK modulateBits after refused configures", function () { return a.modulateBits(new Uint8Array(12)); });
t("AFSK configure 1200", function () { return a.configure({bit_rate: 1200}); });
t("AFSK modulateBits 12", function () { return a.modulateBits(new Uint8Array(12)); });
t("AFSK modulateBits text", function () { return a.modulateBits("abc"); });
t("AFSK modulateBits two args", function () { return a.modulateBits(one, one); });
t("AFSK configure tones swapped", function () { return a.configure({low_tone: 20000, high_tone: 1000}); });
t("AFSK modulateBits 1 at 60 kHz", function () { return a.modulateBits(one); });

function hex(b) { var s = ""; for (var i = 0; i < b.length; i++) s += (b[i] < 16 ? "0" : "") + b[i].toString(16); return s; }
t("Framing version", function () { return Framing.FLAG_VERSION; });
t("nrzi_encode ff", function () { return hex(Framing.nrzi_encode(new Uint8Array([0xff]))); });
t("nrzi_encode 00", function () { return hex(Framing.nrzi_encode(new Uint8Array([0]))); });
t("nrzi_decode 00", function () { return hex(Framing.nrzi_decode(new Uint8Array([0x00]))); });
t("nrzi_decode 55", function () { return hex(Framing.nrzi_decode(new Uint8Array([0x55]))); });
t("nrzi_encode empty", function () { return Framing.nrzi_encode(empty); });
t("nrzi_decode number", function () { return Framing.nrzi_decode(7); });
t("nrzi_encode 70000", function () { return Framing.nrzi_encode(new Uint8Array(70000)); });
t("scrambler_init number", function () { return Framing.g3ruh_scrambler_init(135168); });
var st = Framing.g3ruh_scrambler_init("135168");
function word(i) { return st.mask[i] | st.mask[i + 1] << 8 | st.mask[i + 2] << 16 | st.mask[i + 3] << 24; }
t("scrambler state", function () { return [st.mask.length, word(0), word(132), word(4), word(8)].join(","); });
t("scrambler_init 0 copies", function () {
    return hex(Framing.g3ruh_scramble(Framing.g3ruh_scrambler_init("0"), new Uint8Array([0x12, 0x34])));
});
t("scramble 70000", function () { return Framing.g3ruh_scramble(st, new Uint8Array(70000)); });
t("scramble empty", function () { return Framing.g3ruh_scramble(st, empty); });
t("scramble state not an object", function () { return Framing.g3ruh_scramble(5, one); });
t("scramble state without mask", function () { return Framing.g3ruh_scramble({}, one); });
t("scramble mask 135 bytes", function () { return Framing.g3ruh_scramble({mask: new Uint8Array(135)}, one); });
t("scramble mask 137 bytes", function () { return Framing.g3ruh_descramble({mask: new Uint8Array(137)}, one); });
t("scramble mask a 136-byte view", function () { return Framing.g3ruh_scramble({mask: new Uint8Array(136)}, one); });
var bad = Framing.g3ruh_scrambler_init("1");
bad.mask[132] = 33;
t("scramble tap count 33", function () { return Framing.g3ruh_scramble(bad, one); });
bad.mask[132] = 0xff; bad.mask[135] = 0xff;
t("scramble tap count huge", function () { return Framing.g3ruh_descramble(bad, one); });
bad.mask[132] = 1; bad.mask[135] = 0; bad.mask[4] = 32;
t("scramble tap 32", function () { return Framing.g3ruh_scramble(bad, one); });
bad.mask[4] = 31;
t("scramble tap 31", function () { return Framing.g3ruh_scramble(bad, one); });
