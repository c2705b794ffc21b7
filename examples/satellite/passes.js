// Arguments: latitude, longitude (degrees), altitude (metres), satellite
// name (default: the first set of the file), hours ahead (default 24).
// Prints the satellite's passes above the horizon: rise, culmination and set
// with their azimuths, the maximum elevation, and the Doppler shift of a
// 437 MHz carrier just after the rise and just before the set.
var lat = parseFloat(argv(1)), lon = parseFloat(argv(2)), alt = parseFloat(argv(3));
var wanted = argv(4);
var hours = argc() > 5 ? parseFloat(argv(5)) : 24;
if (isNaN(lat) || isNaN(lon) || isNaN(alt)) {
    print("usage: passes.js latitude longitude altitude [satellite name] [hours]");
} else {
    run();
}

function fixed(x, digits, width) {
    var s = x.toFixed(digits);
    while (s.length < width) s = " " + s;
    return s;
}

function signed(x) {
    return (x >= 0 ? "+" : "") + x.toFixed(0);
}

function run() {
    var sets = TLE.loadTLE("../../sampledata/example_satellites.tle");
    var set = null;
    for (var i = 0; i < sets.length; i++) {
        if (!wanted || sets[i].name == wanted) {
            set = sets[i];
            break;
        }
    }
    if (!set) {
        print("no satellite named '" + wanted + "' in the TLE file");
        return;
    }
    var sat = new Satellite(set.name);
    sat.setTLE(set.L1, set.L2);
    var here = new Observer("station");
    here.setPosition({latitude: lat, longitude: lon, altitude: alt});
    print("Satellite " + set.name + " (NORAD " + sat.getNorad() + "), elements of " + set.epoch);
    print("Observer at latitude " + lat + ", longitude " + lon + ", altitude " + alt + " m");
    var list = sat.predictPasses(here, hours);
    print(list.length + " passes in the next " + hours + " hours");
    print("  rise (UTC)               az   culmination (UTC)        az     el   set (UTC)                az" +
          "   Doppler 437 MHz rise / set");
    for (var k = 0; k < list.length; k++) {
        var p = list[k];
        // Seconds from now (the passes were predicted a moment ago).
        var toRise = (p.timestamp - Date.now()) / 1000;
        var toSet = toRise + p.pass_duration;
        var rise = sat.getLookAngle(here, toRise);
        var set_ = sat.getLookAngle(here, toSet);
        // The culmination: the highest sample of the pass.
        var details = sat.getPassDetails(here, toRise, p.pass_duration);
        var top = null;
        for (var j = 0; j < details.pass_events.length; j++) {
            var e = details.pass_events[j];
            if (!top || e.el > top.el) top = e;
        }
        // The shift over the 5 s after the rise and the 5 s before the set.
        var dRise = sat.getDopplerEstimation(here, 437e6, (p.timestamp - Date.now()) / 1000 + 5);
        var dSet = sat.getDopplerEstimation(here, 437e6, (p.timestamp - Date.now()) / 1000 + p.pass_duration);
        print("  " + p.aos + fixed(rise.azimuth, 1, 7) + "   " + (top ? top.when : p.aos) +
              fixed(top ? top.az : rise.azimuth, 1, 7) + fixed(p.max_elevation, 1, 7) + "   " + p.los +
              fixed(set_.azimuth, 1, 7) + "   " + signed(dRise.doppler_avg) + " Hz / " + signed(dSet.doppler_avg) +
              " Hz");
    }
}
