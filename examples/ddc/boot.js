// Captures from the simulated receiver, tunes a DDC 1 kHz above the carrier
// so that the carrier lands at -1 kHz in a 12.5 kHz channel, prints the channel's
// level beside that of an empty channel 50 kHz away, and measures the
// carrier's offset with an FM demodulator on a second DDC. The channel is
// saved as channel.cf32.
//
// The test radio carries a tone at 100.25 MHz; tuned to 100 MHz at 2 MS/s,
// the carrier sits 250 kHz above the centre.
var RATE = 12500;
var KF = 0.25;  // FM demodulator: output = phase step / (2 pi KF)

var radio = Soapy.makeDevice({
    query: "driver=simradio,signal=tone,tone_hz=100.25e6,tone_amp=0.5,noise=0.001"
});
if (!radio) {
    print("no receiver");
    exit();
}
radio.setRxSampleRate(2000000);
radio.setRxCenterFreq(100.0);
var iq = radio.Capture(524288);
if (!iq) {
    print("capture failed");
    exit();
}
print("Captured " + iq.getLength() + " samples at " + iq.getSampleRate() + " samples/s");

// Drains a DDC into one IQData.
function collect(ddc) {
    var all = null;
    for (;;) {
        var b = ddc.read();
        if (b.getLength() == 0) return all;
        if (all) all.append(b); else all = b;
    }
}

// One capture feeds several DDCs: a write never changes the block.
function channel(offset, demodulator) {
    var ddc = new DDC("channel");
    ddc.setOutBandwidth(RATE);
    ddc.setCenter(offset);
    if (demodulator) ddc.setDemodulator(demodulator);
    for (var pos = 0; pos < iq.getLength(); pos += 65536) ddc.write(iq.part(pos, 65536));
    return collect(ddc);
}

var tone = channel(251000);
var empty = channel(300000);
print("Channel: " + tone.getLength() + " samples at " + tone.getSampleRate() + " samples/s, centre " +
      tone.getCenterFrequency().toFixed(6) + " MHz");
// Past the start of the filters.
var start = 1000, n = tone.getLength() - start;
print("Level " + tone.part(start, n).rms(0).toFixed(1) + " dB, empty channel " +
      empty.part(start, n).rms(0).toFixed(1) + " dB");

var fm = new NBFM("fm");
fm.configure({modulation_index: KF});
var audio = channel(251000, fm);
var re = new Float32Array(2 * n);
audio.getSamples(start, re);
var sum = 0;
for (var i = 0; i < n; i++) sum += re[2 * i];
print("Carrier offset in the channel: " + (sum / n * RATE * KF).toFixed(0) + " Hz");
print("channel.cf32 saved: " + tone.saveToFile("channel.cf32"));
