"""predictPasses against skyfield's find_events: rise and set times, the
maximum elevation, a pass under way at the request and one under way at
the end of the window, and the one-hour default."""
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
OBSERVERS = [(48.85, 2.35, 35.0), (-33.9, 151.2, 50.0), (78.2, 15.6, 10.0)]

SCRIPT = r"""
function timed(f) {
    var a = Date.now();
    var v = f();
    return [a, Date.now(), v];
}
var sets = %(sets)s, observers = %(observers)s, cases = %(cases)s;
for (var c = 0; c < cases.length; c++) {
    var cs = cases[c];
    var s = new Satellite(cs.set);
    s.setTLE(sets[cs.set][0], sets[cs.set][1]);
    var o = new Observer("o");
    var where = cs.under ? s.getPosition(2) : null;
    if (where) o.setPosition({latitude: where.latitude, longitude: where.longitude, altitude: 0});
    else o.setPosition({latitude: observers[cs.obs][0], longitude: observers[cs.obs][1], altitude: observers[cs.obs][2]});
    var pos = o.getPosition();
    var r = cs.hours === null ? timed(function () { return s.predictPasses(o); })
                              : timed(function () { return s.predictPasses(o, cs.hours); });
    print("case " + JSON.stringify([c, [pos.latitude, pos.longitude, pos.altitude], r]));
}
"""

CASES = [
    {"set": "leo", "obs": 0, "hours": 24}, {"set": "leo", "obs": 1, "hours": 24},
    {"set": "polar", "obs": 2, "hours": 24}, {"set": "polar", "obs": 0, "hours": 12},
    {"set": "heo", "obs": 0, "hours": 48}, {"set": "leo", "obs": 0, "hours": None},
    {"set": "leo", "under": True, "hours": 0.05}, {"set": "polar", "under": True, "hours": "text"},
]


def slack(sat, place, t):
    """Seconds of crossing-time difference that the models' differences of
    a thousandth of a degree make at t (much at a grazing crossing)."""
    e = satref.elevations(sat, place, t, [-5.0, 5.0])
    return 0.05 + 0.001 / max(abs(e[1] - e[0]) / 10.0, 1e-6)


def check_case(c, cs, where, start_ms, end_ms, passes):
    sat = satref.satellite(*SETS[cs["set"]])
    place = satref.place(*where)
    hours = cs["hours"] if isinstance(cs["hours"], (int, float)) else 1.0
    start = datetime.datetime.fromtimestamp(start_ms / 1000.0, satref.UTC)
    end = datetime.datetime.fromtimestamp(end_ms / 1000.0, satref.UTC) + datetime.timedelta(hours=hours)
    win_end = start + datetime.timedelta(hours=hours)
    what = "%s at %s" % (cs, where)
    prev_los = None
    for p in passes:
        aos, los = satref.parse_utc(p["aos"]), satref.parse_utc(p["los"])
        c(list(p) == ["timestamp", "aos", "aos_secs", "los", "los_secs", "pass_duration", "max_elevation"],
          "%s: keys in order %s" % (what, list(p)))
        c(abs(p["timestamp"] / 1000.0 - (start_ms / 1000.0 + p["aos_secs"])) < 0.2, "%s: timestamp %s" % (what, p))
        c(abs(p["pass_duration"] - (p["los_secs"] - p["aos_secs"])) < 0.01, "%s: duration %s" % (what, p))
        at_start = p["aos_secs"] == 0
        at_end = abs(p["los_secs"] - hours * 3600) < 0.01
        # Refined crossings are whole seconds at which the satellite is not up.
        if not at_start:
            c(abs(p["timestamp"] / 1000.0 - round(p["timestamp"] / 1000.0)) < 1e-6, "%s: whole-second aos %s" % (what, p))
            c(satref.look(sat, place, aos)[1] <= 0.03, "%s: not up at aos %s" % (what, p))
        if not at_end:
            c(satref.look(sat, place, los)[1] <= 0.03, "%s: not up at los %s" % (what, p))
        if prev_los is not None:
            c(aos >= prev_los, "%s: passes in order" % what)
        prev_los = los
        # skyfield's crossings nearest to the refined ones (its event search
        # misses some of a Molniya orbit's): the last whole second before the
        # rise, the first after the set.
        if not at_start:
            rise = satref.crossing(sat, place, aos)
            e = satref.elevations(sat, place, rise, [-1.0, 1.0])
            c(e[0] < 0 < e[1] and -0.05 <= (rise - aos).total_seconds() < 1 + slack(sat, place, rise),
              "%s: aos %s, skyfield rise %s" % (what, p["aos"], rise))
        if not at_end:
            set_ = satref.crossing(sat, place, los)
            e = satref.elevations(sat, place, set_, [-1.0, 1.0])
            c(e[0] > 0 > e[1] and -0.05 <= (los - set_).total_seconds() < 1 + slack(sat, place, set_),
              "%s: los %s, skyfield set %s" % (what, p["los"], set_))
        # The top of the pass, within the pass as reported (a pass cut by
        # the window tops out at its edge).
        t_aos = datetime.datetime.fromtimestamp(p["timestamp"] / 1000.0, satref.UTC)
        top = satref.top(sat, place, t_aos, t_aos + datetime.timedelta(seconds=p["pass_duration"]))
        c(abs(p["max_elevation"] - top) < 0.01, "%s: max elevation %s, skyfield %.4f" % (what, p["max_elevation"], top))
    # Every skyfield rise of the window is a pass (except those within the 30
    # minutes skipped after a set, which a LEO pass never is).
    last = win_end - datetime.timedelta(seconds=5)
    ev = satref.events(sat, place, start + datetime.timedelta(seconds=5), last) if last > start else []
    rises = [t for t, k in ev if k == 0]
    found = [satref.parse_utc(p["aos"]) for p in passes]
    for t in rises:
        # skyfield's rise times from a day-long search can be seconds off
        # (45 s seen): the upward crossing nearest to each one.
        t = satref.crossing(sat, place, t, rising=True, reach=120.0)
        c(any(-0.05 <= (t - a).total_seconds() < 1 + slack(sat, place, t) for a in found),
          "%s: skyfield rise %s missing from %s" % (what, t, [p["aos"] for p in passes]))
    if cs.get("under"):
        c(passes and passes[0]["aos_secs"] == 0 and abs(satref.parse_utc(passes[0]["aos"]).timestamp() -
                                                       start_ms / 1000.0) < 1.5,
          "%s: a pass under way starts at the request: %s" % (what, passes[:1]))
        if hours < 0.1:
            c(len(passes) == 1 and abs(passes[0]["los_secs"] - hours * 3600) < 0.01,
              "%s: and ends at the window's end: %s" % (what, passes))
    if cs["hours"] is None or cs["hours"] == "text":
        c(all(p["los_secs"] <= 3600.001 for p in passes), "%s: one hour by default" % what)
    return end


def main():
    script = SCRIPT % {"sets": json.dumps(SETS), "observers": json.dumps(OBSERVERS), "cases": json.dumps(CASES)}

    def check_all(tmp):
        r = orvtest.run_files(tmp, {"boot.js": script}, "pass prediction", deadline=120)
        c = orvtest.Checks()
        seen = 0
        total = 0
        for line in r.lines():
            if line.startswith("case "):
                k, where, (a, b, passes) = json.loads(line[5:])
                check_case(c, CASES[k], where, a, b, passes)
                seen += 1
                total += len(passes)
        c(seen == len(CASES), "all cases ran", r)
        c(total >= 12, "passes were found (%d)" % total, r)
        c.done(r)

    def refused_windows(tmp):
        # Windows beyond the limits answer undefined and say why on standard
        # error; the limits themselves are accepted.
        r = orvtest.run_files(tmp, {"boot.js": r"""
var s = new Satellite("leo");
s.setTLE(%s, %s);
var o = new Observer("o");
o.setPosition({latitude: 48.85, longitude: 2.35, altitude: 35});
print("refused " + JSON.stringify([s.predictPasses(o, 721), s.predictPasses(o, NaN), s.getPassDetails(o, 0, 86401),
                                   s.getPassDetails(o, 2592001, 10)].map(function (v) { return v === undefined; })));
print("limits " + JSON.stringify([s.predictPasses(o, -720).length, s.getPassDetails(o, 2592000, 3).event_count]));
""" % (json.dumps(SETS["leo"][0]), json.dumps(SETS["leo"][1]))}, "refused windows", deadline=60)
        c = orvtest.Checks()
        c(r.value("refused") == "[true,true,true,true]", "refused windows answer undefined", r)
        c(r.value("limits") == "[0,1]", "windows at the limits are accepted", r)
        for m in ("Satellite.predictPasses: window of 721 hours refused (at most 720 hours)",
                  "Satellite.predictPasses: window of nan hours refused (at most 720 hours)",
                  "Satellite.getPassDetails: window refused: start 0 s, duration 86401 s (the start at most 2592000 s "
                  "from now, the duration at most 86400 s)",
                  "Satellite.getPassDetails: window refused: start 2.592e+06 s, duration 10 s"):
            c(m in r.err, "message %r" % m, r)
        c.done(r)

    orvtest.run_cases([check_all, refused_windows])
    return 0


if __name__ == "__main__":
    sys.exit(main())
