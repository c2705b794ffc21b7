// Captures a block from the simulated receiver, finds the carrier, shifts it
// to 0 Hz and low-passes it, splits the result into sub-bands, prints which
// band holds the carrier and at what level, and saves the filtered block as
// filtered.wav (two channels, I and Q).
//
// DSP.filter low-passes before it decimates; DSP.resample does not: its
// interpolator passes everything below half the input rate, so what lies
// above half the new rate folds into the result. A 60 kHz tone at 240 kS/s
// resampled by 0.2 comes out at 12 kHz, as strong as a wanted 1 kHz tone.
// A script that reduces the rate with DSP.resample filters first, as the
// DDC class does (its FIR filter runs before its resampler).
//
// The test radio carries a tone at 100.25 MHz with a little noise; tuned to
// 100 MHz at 2 MS/s, the carrier sits 250 kHz above the centre.
var BANDWIDTH = 20000;  // Hz, two-sided
var DECIMATION = 8;     // 2 MS/s down to 250 kS/s
var BANDS = 8;

var radio = Soapy.makeDevice({
    query: "driver=simradio,signal=tone,tone_hz=100.25e6,tone_amp=0.5,noise=0.01",
    settings: "bandwidth=2M"
});
if (!radio) {
    print("no receiver");
    exit();
}
radio.setRxSampleRate(2000000);
radio.setRxCenterFreq(100.0);
radio.setGain(20);
var iq = radio.Capture(262144);
if (!iq) {
    print("capture failed");
    exit();
}
print("Captured " + iq.getLength() + " samples at " + iq.getCenterFrequency() + " MHz, " +
      iq.getSampleRate() + " samples/s");

// The carrier's offset from the centre, from the mean phase step of the samples.
var offset = DSP.offset(iq);
print("Carrier offset: " + offset.toFixed(0) + " Hz");

// The filter's shift moves the component at centre + offset to 0 Hz (and the
// block's centre with it) before the low-pass and the decimation.
var filtered = DSP.filter(iq, BANDWIDTH, DECIMATION, offset);
if (!filtered || filtered.getLength() === 0) {
    print("nothing filtered");
    exit();
}
print("Filtered: " + filtered.getLength() + " samples at " + filtered.getSampleRate() + " samples/s, centre " +
      filtered.getCenterFrequency().toFixed(6) + " MHz, level " + filtered.rms(0).toFixed(1) + " dB");

// Sub-bands of the filtered block, the most negative frequency first.
var bands = DSP.decompose(filtered, BANDS);
var best = 0;
for (var j = 0; j < bands.length; j++) {
    print("  band " + j + ": centre " + bands[j].getCenterFrequency().toFixed(6) + " MHz, level " +
          bands[j].rms(0).toFixed(1) + " dB");
    if (bands[j].rms(0) > bands[best].rms(0)) best = j;
}
print("The carrier is in band " + best + " of " + bands.length + " (centre " +
      bands[best].getCenterFrequency().toFixed(6) + " MHz, " + bands[best].getSampleRate() +
      " samples/s) at " + bands[best].rms(0).toFixed(1) + " dB");

print("filtered.wav saved: " + filtered.saveToFile("filtered.wav"));
