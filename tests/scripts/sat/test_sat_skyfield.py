"""Ground points, look angles, Doppler estimates and pass details of
"Satellite" against skyfield, for a near-earth and a deep-space set whose
epoch is now, seen from observers in both hemispheres. The references are
computed for the times the program reports (or pins): no outcome depends on
how long the machine takes."""
import datetime
import json
import sys

import orvtest
import satref

NOW = satref.now()
SETS = {
    "leo": satref.tle_lines(25544, NOW, satref.LEO),
    "polar": satref.tle_lines(28654, NOW, satref.POLAR),
    "heo": satref.tle_lines(40001, NOW, satref.MOLNIYA),
}
OBSERVERS = [(48.85, 2.35, 35.0), (-33.9, 151.2, 50.0), (64.1, -21.9, 1200.0)]
OFFSETS = [0, 60, 1800.5, 7000, -3600]
C = 299792458.0

SCRIPT = r"""
// The result of f and the whole second of the real-time clock it ran in.
function stamped(f) {
    for (;;) {
        var a = Math.floor(Date.now() / 1000);
        var v = f();
        if (Math.floor(Date.now() / 1000) == a) return [a, v];
    }
}
// The result of f for a window ending at the given Unix time, with the
// clock readings before and after (between which the program read it).
function at(target, f) {
    var a = Date.now(), off = target - a / 1000, v = f(off), b = Date.now();
    return [a, b, off, v];
}
var sets = %(sets)s, observers = %(observers)s, offsets = %(offsets)s, cases = %(cases)s;
for (var name in sets) {
    var s = new Satellite(name);
    s.setTLE(sets[name][0], sets[name][1]);
    for (var i = 0; i < observers.length; i++) {
        var o = new Observer("o" + i);
        o.setPosition({latitude: observers[i][0], longitude: observers[i][1], altitude: observers[i][2]});
        for (var k = 0; k < offsets.length; k++) {
            var off = offsets[k];
            print("pos " + JSON.stringify([name, i, off, stamped(function () { return s.getPosition(off); })]));
            print("look " + JSON.stringify([name, i, off, stamped(function () { return s.getLookAngle(o, off); })]));
        }
    }
}
for (var c = 0; c < cases.length; c++) {
    var cs = cases[c];
    var s = new Satellite("d");
    s.setTLE(sets[cs.set][0], sets[cs.set][1]);
    var o = new Observer("d");
    o.setPosition({latitude: observers[cs.obs][0], longitude: observers[cs.obs][1], altitude: observers[cs.obs][2]});
    print("doppler " + JSON.stringify([c, at(cs.at, function (off) { return s.getDopplerEstimation(o, cs.f, off); })]));
}
var s = new Satellite("LEO");
s.setTLE(sets.leo[0], sets.leo[1]);
var o = new Observer("paris");
o.setPosition({latitude: observers[0][0], longitude: observers[0][1], altitude: observers[0][2]});
print("details " + JSON.stringify(stamped(function () { return s.getPassDetails(o, 300, 60); })));
var d = s.getPassDetails(o, 0, 600);
print("long " + JSON.stringify([d.event_count, d.pass_events.length, d.pass_events[0].dt, d.pass_events[510].dt]));
"""


def doppler_cases():
    """Times (Unix seconds, at which the windows end) when the LEO satellite
    approaches or recedes fast, with carriers whose shifts pass 1,000,000 Hz,
    and some at 437 MHz. The windows end at these times whenever the program
    runs. The set's epoch is the present, so where its passes over Paris fall
    depends on the time of day: the search runs over a whole day, which holds
    two fast approaches and two fast recessions whenever it starts."""
    sat = satref.satellite(*SETS["leo"])
    where = satref.place(*OBSERVERS[0])
    cases = []
    for off in range(120, 86400, 97):
        rate = satref.look(sat, where, NOW + datetime.timedelta(seconds=off))[3]
        if abs(rate) > 3000 and len([c for c in cases if (c["rate"] < 0) == (rate < 0)]) < 2:
            cases.append({"set": "leo", "obs": 0, "off": off, "f": 1e12, "rate": rate})
    cases += [{"set": "leo", "obs": 0, "off": 600, "f": 437e6}, {"set": "heo", "obs": 1, "off": 100, "f": 437e6},
              {"set": "polar", "obs": 2, "off": 0, "f": 437e6}]
    for c in cases:
        c["at"] = NOW.timestamp() + c["off"]
    return cases


def main():
    cases = doppler_cases()
    with_offsets = [c for c in cases if "rate" in c]
    assert len(with_offsets) == 4, cases
    script = SCRIPT % {"sets": json.dumps(SETS), "observers": json.dumps(OBSERVERS), "offsets": json.dumps(OFFSETS),
                       "cases": json.dumps([{k: v for k, v in c.items() if k != "rate"} for c in cases])}

    def check_all(tmp):
        r = orvtest.run_files(tmp, {"boot.js": script}, "satellite versus skyfield", deadline=120)
        c = orvtest.Checks()
        sats = {k: satref.satellite(*v) for k, v in SETS.items()}
        places = [satref.place(*o) for o in OBSERVERS]
        n_pos = n_look = 0
        for line in r.lines():
            kind, _, rest = line.partition(" ")
            if kind == "pos":
                name, i, off, (sec, p) = json.loads(rest)
                t = datetime.datetime.fromtimestamp(sec, satref.UTC) + datetime.timedelta(seconds=off)
                lat, lon, alt = satref.ground(sats[name], t)
                ok = (abs(p["latitude"] - lat) < 0.02 and satref.angle_diff(p["longitude"], lon) < 0.02
                      and abs(p["altitude"] - alt) < 300)
                c(ok, "ground point %s %s %+g s: %s, skyfield %.4f %.4f %.0f" % (name, i, off, p, lat, lon, alt))
                n_pos += 1
            elif kind == "look":
                name, i, off, (sec, a) = json.loads(rest)
                t = datetime.datetime.fromtimestamp(sec, satref.UTC) + datetime.timedelta(seconds=off)
                az, el, rng, _ = satref.look(sats[name], places[i], t)
                ok = (abs(a["elevation"] - el) < 0.05 and (el > 85 or satref.angle_diff(a["azimuth"], az) < 0.05)
                      and abs(a["range"] - rng) < 1000 and a["in_view"] == (a["elevation"] > 0))
                c(ok, "look angle %s %s %+g s: %s, skyfield az %.3f el %.3f range %.0f" % (name, i, off, a, az, el,
                                                                                            rng))
                n_look += 1
            elif kind == "doppler":
                k, (a, b, off, d) = json.loads(rest)
                cs = cases[k]
                # The window ends at the clock's time, read between a and b,
                # plus the offset: the reference for both ends of that span.
                sat, where = sats[cs["set"]], places[cs["obs"]]
                refs = [satref.doppler_window(sat, where,
                                              datetime.datetime.fromtimestamp(ms / 1000.0 + off, satref.UTC), cs["f"])
                        for ms in (a, b + 1)]
                tol = cs["f"] / 437e6  # 1 Hz at 437 MHz
                for key, i in (("doppler_min", 0), ("doppler_avg", 1), ("doppler_max", 2)):
                    lo, hi = sorted(r[i] for r in refs)
                    c(lo - tol <= d[key] <= hi + tol, "Doppler case %s: %s %s, skyfield %.3f .. %.3f" % (
                        cs, key, d[key], lo, hi))
                if "rate" in cs:
                    # The extremes come from the values themselves, whatever their size:
                    # beyond 1 MHz, and as far apart as the reference's (which, near a
                    # steep pass, can be more than a twentieth of the shift itself).
                    want = refs[0][1]
                    far = d["doppler_min"] > 1e6 if want > 0 else d["doppler_max"] < -1e6
                    spread = max(r[2] for r in refs) - min(r[0] for r in refs)
                    c(far and d["doppler_max"] - d["doppler_min"] <= spread + 2 * tol,
                      "extremes of shifts beyond 1 MHz: %s, skyfield's spread %.3f" % (d, spread))
            elif kind == "details":
                sec, rep = json.loads(rest)
                start = datetime.datetime.fromtimestamp(sec + 300, satref.UTC)
                step = 60.0 / 32
                c(rep["data_type"] == "satellite_pass" and rep["name"] == "LEO" and rep["norad"] == 25544
                  and rep["event_count"] == 31 == len(rep["pass_events"]), "report header %s" % rep)
                c(rep["observer"] == {"latitude": 48.85, "longitude": 2.35, "altitude": 35, "observer_name": "paris"},
                  "report observer %s" % rep["observer"])
                c(satref.parse_utc(rep["pass_start_time"]) == start
                  and satref.parse_utc(rep["pass_end_time"]) == start + datetime.timedelta(seconds=60),
                  "window texts %s %s" % (rep["pass_start_time"], rep["pass_end_time"]))
                for j, e in enumerate(rep["pass_events"]):
                    when = start + datetime.timedelta(seconds=(j + 0.5) * step)
                    az, el, rng, _ = satref.look(sats["leo"], places[0], when + datetime.timedelta(seconds=step / 2))
                    # The shift at the event's time, within 1 Hz at 437 MHz.
                    dop = satref.doppler(satref.look(sats["leo"], places[0], when)[3], 1e9)
                    ok = (abs(e["el"] - el) < 0.05 and (el > 85 or satref.angle_diff(e["az"], az) < 0.05)
                          and abs(e["range"] - rng) < 1000
                          and abs(e["dopp1Ghz"] - dop) < 1e9 / 437e6
                          and abs(e["dt"] - (j + 0.5) * step) < 0.001
                          and abs(e["ts"] - when.timestamp() * 1000) < 0.01
                          and satref.parse_utc(e["when"]) == when.replace(microsecond=0))
                    c(ok, "event %d %s, skyfield az %.3f el %.3f range %.0f Doppler %.1f" % (j, e, az, el, rng, dop))
            elif kind == "long":
                c(json.loads(rest) == [511, 511, 0.585, 598.242], "600 s of details: %s" % rest)
        c(n_pos == n_look == len(SETS) * len(OBSERVERS) * len(OFFSETS), "all positions reported", r)
        c.done(r)

    orvtest.run_cases([check_all])
    return 0


if __name__ == "__main__":
    sys.exit(main())
