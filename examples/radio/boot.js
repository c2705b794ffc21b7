// Opens the simulated receiver, tunes it, captures a block, saves it as raw
// complex float32 (.cf32) and as a two-channel WAV file, and prints the
// strongest peak of its power spectrum.
//
// The test radio carries a tone at 100.25 MHz with a little noise; tuned to
// 100 MHz at 2 MS/s, the peak shows 250 kHz above the centre.
var radio = Soapy.makeDevice({
    query: "driver=simradio,signal=tone,tone_hz=100.25e6,tone_amp=0.5,noise=0.01",
    settings: "bandwidth=2M"
});
if (!radio) {
    print("no receiver");
    exit();
}
print("Receiver " + radio.getKey() + ", " + radio.getMinRxFreq() + " - " + radio.getMaxRxFreq() + " MHz");
radio.setRxSampleRate(2000000);
radio.setRxCenterFreq(100.0);
radio.setGain(20);
print("Tuned to " + radio.getRxCenterFreq() + " MHz at " + radio.getRxSampleRate() + " samples/s");

var iq = radio.Capture(262144);
if (!iq) {
    print("capture failed");
    exit();
}
if (typeof iq.getLength === "function")
    print("Captured " + iq.getLength() + " samples at " + iq.getCenterFrequency() + " MHz, " +
          iq.getSampleRate() + " samples/s");

if (typeof iq.saveToFile === "function") {
    print("capture.cf32 saved: " + iq.saveToFile("capture.cf32"));
    print("capture.wav saved: " + iq.saveToFile("capture.wav"));
} else {
    print("IQData.saveToFile is not part of this build: nothing saved");
}

if (typeof iq.getPowerSpectrum === "function") {
    var spectrum = iq.getPowerSpectrum(4096);
    if (spectrum.maxpos >= 0) {
        var unit = spectrum.frequencies_factor_to_Hz == 1000000 ? "MHz" : "kHz";
        print("Strongest peak: " + spectrum.frequencies[spectrum.maxpos] + " " + unit + " at " +
              spectrum.maxvalue.toFixed(1) + " dB (spectrum of " + spectrum.fft_size + " bins)");
    } else {
        print("no spectrum");
    }
} else {
    print("IQData.getPowerSpectrum is not part of this build: no spectrum");
}
