// 16-bit blocks from a capture of the test radio (a tone 10 kHz above the
// centre, at 250 kS/s) go through the DSP functions as their float values:
// each function gets a block that is still 16-bit.
var radio = Soapy.makeDevice({query: "driver=simradio,signal=tone,tone_hz=100.01e6,tone_amp=0.5,noise=0.001"});
radio.setRxSampleRate(250000);
var steps = [];
for (var i = 0; i < 5; i++) steps.push({center_freq_mhz: 100, samples: 50000, samplerate: 250000});
var blocks = radio.multiCapture(steps);
print("blocks " + blocks.length + ", rate " + blocks[0].getSampleRate() + ", centre " + blocks[0].getCenterFrequency());
function near(label, got, want, tol) { print(label + (Math.abs(got - want) <= tol ? " near " + want : " is " + got)); }

near("offset", DSP.offset(blocks[0]), 10000, 2);
near("fmdemod mean", DSP.fmdemod(blocks[1]).mean(), -10000 / 250000, 1e-5);
var profile = DSP.rmsprofile(blocks[2], 10000), levels = new Float32Array(6);
profile.getSamples(0, levels);
// 20 log10(2 sqrt(2) 0.5) = 3.01 dB
near("rmsprofile first", levels[0], 3.01, 0.01);
near("rmsprofile sixth", levels[5], 3.01, 0.01);
// The square of a tone at +10 kHz is a tone at +20 kHz.
near("square offset", DSP.offset(DSP.square(blocks[3])), 20000, 4);
// Moved to 0 Hz and low-passed: the carrier's level, at a quarter of the rate.
var filtered = DSP.filter(blocks[4], 20000, 4, 10000);
print("filter rate " + filtered.getSampleRate() + ", centre " + filtered.getCenterFrequency());
near("filter offset", DSP.offset(filtered), 0, 2);
