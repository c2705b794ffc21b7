// Power spectrum and autocorrelation answers of IQData.
function show(label, v) { print(label + " " + JSON.stringify(v)); }
function tone(n, rate, hz, center) {
    var iq = new IQData("tone");
    iq.setLength(n);
    var b = new Float32Array(2 * n);
    for (var i = 0; i < n; i++) {
        b[2 * i] = Math.cos(2 * Math.PI * hz * i / rate);
        b[2 * i + 1] = Math.sin(2 * Math.PI * hz * i / rate);
    }
    iq.setSamples(0, b);
    iq.setSampleRate(rate);
    iq.setCenterFrequency(center / 1e6);
    return iq;
}

var t = tone(1000, 1000000, 100000, 100000000);
var ps = t.getPowerSpectrum(1000);
show("tone", [ps.fft_size, ps.maxpos, ps.frequencies_factor_to_Hz, ps.frequencies[0], ps.frequencies.length,
    ps.has_peaks, ps.peaks[0].frequency, ps.peaks[0].index]);
show("keys", Object.keys(ps));
var s256 = t.getPowerSpectrum(256);
show("256", [s256.fft_size, s256.frequencies.length, s256.spectrum.length, s256.max_hold.length]);
show("2048", t.getPowerSpectrum(2048));
show("negative", [t.getPowerSpectrum(-8).spectrum.length, t.getPowerSpectrum(-8).maxpos]);
var low = tone(2048, 1000000, 0, 500000);
var d = low.getPowerSpectrum(0);
show("default size", [d.fft_size, d.frequencies_factor_to_Hz, d.frequencies[0], d.spectrum.length]);
show("max samples and channel", [t.getPowerSpectrum(256, 300).fft_size, t.getPowerSpectrum(256, 300, 2).maxpos,
    t.getPowerSpectrum(256, 300, 1).maxpos]);
show("small sizes", [t.getPowerSpectrum(1).has_peaks, t.getPowerSpectrum(2).peaks, t.getPowerSpectrum(3).spectrum.length]);
show("no args", [t.getPowerSpectrum(), new IQData().getPowerSpectrum(64).maxpos]);

show("ac args", [t.getAC(), t.getAC(1, 2)]);
show("ac refused", [new IQData().getAC(4), t.getAC(0), t.getAC(-3), t.getAC(1001), t.getAC(1e10)]);
var ac = t.getAC(100);
show("ac", [ac.data_type, ac.correlation_size, ac.channel, ac.iterations, ac.time_res_usec, ac.ac.length, ac.ac[0]]);
show("ac keys", Object.keys(ac));
show("ac tiny", [t.getAC(1).ac, t.getAC(2).peaks, t.getAC(4).peaks.length <= 1]);
