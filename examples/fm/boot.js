// Captures an FM carrier from the simulated receiver, tunes a DDC to it with
// an NBFM demodulator, and saves the demodulated audio at 12 kHz as fm.wav.
//
// The test radio carries a 100.25 MHz carrier modulated by a 1 kHz tone with
// 2.5 kHz peak deviation; tuned to 100 MHz at 2 MS/s, the carrier sits
// 250 kHz above the centre.
var RATE = 12000;
var DEVIATION = 2500;
// FM demodulator: output = frequency / (KF * RATE), so the peak deviation
// gives an audio amplitude of 0.5 (of the WAV file's full scale).
var KF = DEVIATION / (0.5 * RATE);

var radio = Soapy.makeDevice({
    query: "driver=simradio,signal=fm,fm_hz=100.25e6,fm_dev=" + DEVIATION +
           ",fm_audio_hz=1000,tone_amp=0.5,noise=0.001"
});
if (!radio) {
    print("no receiver");
    exit();
}
radio.setRxSampleRate(2000000);
radio.setRxCenterFreq(100.0);
var iq = radio.Capture(1048576);
if (!iq) {
    print("capture failed");
    exit();
}
print("Captured " + iq.getLength() + " samples at " + iq.getSampleRate() + " samples/s");

var fm = new NBFM("fm");
fm.configure({modulation_index: KF});
var ddc = new DDC("fm");
ddc.setOutBandwidth(RATE);
ddc.setCenter(250000);
ddc.setDemodulator(fm);
// The DDC's output queue is bounded: the audio is read after every write.
// The demodulated value is in both parts of each sample.
var audio = null;
function drain() {
    for (;;) {
        var b = ddc.read();
        if (b.getLength() == 0) return;
        if (audio) audio.append(b); else audio = b;
    }
}
for (var pos = 0; pos < iq.getLength(); pos += 65536) {
    ddc.write(iq.part(pos, 65536));
    drain();
}
print("Audio: " + audio.getLength() + " samples at " + audio.getSampleRate() + " samples/s");
print("fm.wav saved: " + audio.getReal().saveToFile("fm.wav"));
