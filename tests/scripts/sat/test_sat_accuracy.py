"""What a satellite operator relies on, against skyfield: the Doppler shift
(range rate of an observer turning with the earth) of near-earth,
sun-synchronous, Molniya and geostationary sets from four observers; the
maximum elevation and the horizon crossings of LEO, near-overhead LEO,
sun-synchronous, Molniya and GPS passes; and every pass of three days for
three observers, the grazes shorter than the search step included."""
import datetime
import json
import sys

import orvtest
import satref

NOW = satref.now()
SETS = {
    "leo": satref.tle_lines(25544, NOW, satref.LEO),
    "sso": satref.tle_lines(28654, NOW, satref.POLAR),
    "heo": satref.tle_lines(40001, NOW, satref.MOLNIYA),
    "gps": satref.tle_lines(40002, NOW, satref.GPS),
    "geo": satref.tle_lines(40003, NOW, satref.GEO),
}
# Paris, Sydney, Nordkapp (where the LEO set only grazes the horizon) and Quito.
OBSERVERS = [(48.85, 2.35, 35.0), (-33.9, 151.2, 50.0), (71.17, 25.78, 300.0), (-0.22, -78.5, 2850.0)]
F = 437e6

SCRIPT = r"""
var sets = %(sets)s, observers = %(observers)s, doppler = %(doppler)s, passes = %(passes)s;
function satellite(name) { var s = new Satellite(name); s.setTLE(sets[name][0], sets[name][1]); return s; }
function observer(where) {
    var o = new Observer("o");
    o.setPosition({latitude: where[0], longitude: where[1], altitude: where[2]});
    return o;
}
for (var i = 0; i < doppler.length; i++) {
    var c = doppler[i], s = satellite(c.set), o = observer(observers[c.obs]);
    var d = s.getPassDetails(o, c.off, 6);
    print("details " + JSON.stringify([i, d.pass_events.map(function (e) { return [e.ts, e.dopp1Ghz]; })]));
    var a = Date.now(), e = s.getDopplerEstimation(o, %(f)s, c.off), b = Date.now();
    print("estimate " + JSON.stringify([i, a, b, e]));
}
for (var i = 0; i < passes.length; i++) {
    var c = passes[i], s = satellite(c.set), o = observer(c.where);
    var a = Date.now(), list = s.predictPasses(o, c.hours), b = Date.now();
    print("passes " + JSON.stringify([i, a, b, list]));
}
"""


def doppler_cases():
    return [{"set": name, "obs": k, "off": off} for name in ("leo", "sso", "heo", "geo") for k in range(4)
            for off in (0, 1500, 4000)]


def pass_cases():
    # An observer 2 km beside the LEO track, under the satellite in about an
    # hour: a pass close to the zenith.
    lat, lon, _ = satref.ground(satref.satellite(*SETS["leo"]), NOW + datetime.timedelta(seconds=3700))
    overhead = [lat + 0.018, lon, 0.0]
    cases = [{"set": s, "where": OBSERVERS[k], "hours": 72, "all": True} for s in ("leo", "sso") for k in range(3)]
    cases += [{"set": "leo", "where": overhead, "hours": 2}, {"set": "heo", "where": OBSERVERS[0], "hours": 48},
              {"set": "gps", "where": OBSERVERS[1], "hours": 24}, {"set": "heo", "where": OBSERVERS[3], "hours": 48}]
    return cases


def slack(sat, where, t):
    """Seconds by which a crossing moves when the elevation is off by a
    thousandth of a degree (much at a graze), at least 0.05 s."""
    e = satref.elevations(sat, where, t, [-2.0, 2.0])
    return max(0.05, 0.001 / max(abs(e[1] - e[0]) / 4.0, 1e-6))


def check_doppler(c, sats, places, cases, line, kind):
    rest = json.loads(line)
    cs = cases[rest[0]]
    sat, where = sats[cs["set"]], places[cs["obs"]]
    if kind == "details":
        events = rest[1]
        c(len(events) == 3, "%s: 3 events in 6 s (%s)" % (cs, events))
        t0 = datetime.datetime.fromtimestamp(events[0][0] / 1000.0, satref.UTC)
        rates = satref.range_rates(sat, where, t0, [(e[0] - events[0][0]) / 1000.0 for e in events])
        for (ts, d), rate in zip(events, rates):
            want = satref.doppler(rate, F)
            c(abs(d * F / 1e9 - want) < 1.0, "%s: Doppler at %d: %.3f Hz at 437 MHz, skyfield %.3f" % (
                cs, ts, d * F / 1e9, want))
        return
    _, a, b, e = rest
    # The window ends at the clock's time plus the offset, read between a and b.
    refs = [satref.doppler_window(sat, where, datetime.datetime.fromtimestamp(ms / 1000.0 + cs["off"], satref.UTC), F)
            for ms in (a, b + 1)]
    for key, k in (("doppler_min", 0), ("doppler_avg", 1), ("doppler_max", 2)):
        lo, hi = sorted(r[k] for r in refs)
        c(lo - 1.0 <= e[key] <= hi + 1.0, "%s: %s %.3f, skyfield %.3f .. %.3f" % (cs, key, e[key], lo, hi))


def check_passes(c, cs, a, b, found):
    sat, where = satref.satellite(*SETS[cs["set"]]), satref.place(*cs["where"])
    hours = cs["hours"]
    what = "%s %s" % (cs["set"], cs["where"])
    start = datetime.datetime.fromtimestamp(a / 1000.0, satref.UTC)
    end = datetime.datetime.fromtimestamp(b / 1000.0, satref.UTC) + datetime.timedelta(hours=hours)
    for p in found:
        aos, los = satref.parse_utc(p["aos"]), satref.parse_utc(p["los"])
        if p["aos_secs"] == 0 or p["los_secs"] >= hours * 3600 - 0.01:
            continue  # cut by the window
        # The last whole second before the rise, the first after the set:
        # skyfield's crossings nearest to them.
        rise, set_ = satref.crossing(sat, where, aos), satref.crossing(sat, where, los)
        sr, ss = slack(sat, where, rise), slack(sat, where, set_)
        up = satref.elevations(sat, where, rise, [-1.0, 1.0])
        down = satref.elevations(sat, where, set_, [-1.0, 1.0])
        ok = (up[0] < 0 < up[1] and down[0] > 0 > down[1] and -sr <= (rise - aos).total_seconds() <= 1.0 + sr
              and -ss <= (los - set_).total_seconds() <= 1.0 + ss)
        c(ok, "%s: aos %s los %s, skyfield crossings %s %s" % (what, p["aos"], p["los"], rise, set_))
        top = satref.top(sat, where, aos, los)
        c(abs(p["max_elevation"] - top) < 0.01, "%s: pass at %s: max elevation %s, skyfield %.4f" % (
            what, p["aos"], p["max_elevation"], top))
    if not cs.get("all"):
        return
    # Every pass skyfield finds in the window (but those too low for the
    # models to agree on) is found.
    aos_list = [satref.parse_utc(p["aos"]) for p in found]
    short = 0
    for rise, set_ in satref.passes(sat, where, start, end):
        if rise < start + datetime.timedelta(seconds=2) or set_ > end or satref.top(sat, where, rise, set_) < 0.005:
            continue
        short += (set_ - rise).total_seconds() < 180
        sr = slack(sat, where, rise)
        c(any(-sr <= (rise - t).total_seconds() <= 1.0 + sr for t in aos_list),
          "%s: skyfield pass %s - %s missing from %s" % (what, rise, set_, [p["aos"] for p in found]))
    c(cs["where"] != OBSERVERS[2] or cs["set"] != "leo" or short > 0,
      "%s: the grazes include passes shorter than 180 s" % what)


def main():
    dcases, pcases = doppler_cases(), pass_cases()
    script = SCRIPT % {"sets": json.dumps(SETS), "observers": json.dumps(OBSERVERS), "doppler": json.dumps(dcases),
                       "passes": json.dumps(pcases), "f": F}

    def check_all(tmp):
        r = orvtest.run_files(tmp, {"boot.js": script}, "satellite accuracy", deadline=180)
        c = orvtest.Checks()
        sats = {k: satref.satellite(*v) for k, v in SETS.items()}
        places = [satref.place(*o) for o in OBSERVERS]
        seen = {"details": 0, "estimate": 0, "passes": 0}
        for line in r.lines():
            kind, _, rest = line.partition(" ")
            if kind in ("details", "estimate"):
                check_doppler(c, sats, places, dcases, rest, kind)
            elif kind == "passes":
                k, a, b, found = json.loads(rest)
                check_passes(c, pcases[k], a, b, found)
            else:
                continue
            seen[kind] += 1
        c(seen == {"details": len(dcases), "estimate": len(dcases), "passes": len(pcases)}, "all cases ran %s" % seen,
          r)
        c.done(r)

    orvtest.run_cases([check_all])
    return 0


if __name__ == "__main__":
    sys.exit(main())
