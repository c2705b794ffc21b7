"""What scripts see of "Observer" and "Satellite" without a reference orbit:
positions of observers, elements that are missing, empty, malformed or of a
decayed satellite, bad time offsets, missing observers, and waits that end."""
import json
import sys

import orvtest
import satref

LEO1, LEO2 = satref.tle_lines(25544, satref.now())
DEC1, DEC2 = satref.tle_lines(43000, satref.now(), (51.6, 0.0, 0.2, 0.0, 0.0, 16.0))

HELPERS = r"""
function show(label, v) { print(label + " " + JSON.stringify(v === undefined ? "undefined" : v)); }
function attempt(label, f) {
    try { show(label, f()); } catch (e) { print(label + " threw " + (typeof e) + " " + String(e)); }
}
var L1 = "%s", L2 = "%s", D1 = "%s", D2 = "%s";
""" % (LEO1, LEO2, DEC1, DEC2)


def value(r, key):
    v = r.value(key)
    assert v is not None, "%s missing\n%s" % (key, r.dump())
    return json.loads(v) if not v.startswith("threw") else v


def observer_positions(tmp):
    r = orvtest.run_files(tmp, {"boot.js": HELPERS + r"""
var o = new Observer("home");
show("fresh", o.getPosition());
show("set", o.setPosition({latitude: 48.85, longitude: 2.35, altitude: 35}));
show("back", o.getPosition());
o.setPosition({longitude: 10});
show("lon-only", o.getPosition());
o.setPosition({latitude: "abc"});
print("nan-lat " + isNaN(o.getPosition().latitude));
attempt("set-undefined", function () { return o.setPosition(undefined); });
var bare = new Observer(12);
show("no-native", [bare.getPosition(), bare.setPosition({latitude: 1})]);
attempt("call", function () { return Observer("x"); });
"""}, "observer positions")
    c = orvtest.Checks()
    c(value(r, "fresh") == {"latitude": 0, "longitude": 0, "altitude": 0}, "fresh observer at 0, 0, 0", r)
    c(value(r, "set") is True, "setPosition answers true", r)
    back = value(r, "back")
    c(abs(back["latitude"] - 48.85) < 1e-9 and abs(back["longitude"] - 2.35) < 1e-9
      and abs(back["altitude"] - 35) < 1e-9, "round trip in degrees and metres: %s" % back, r)
    c(value(r, "lon-only") == {"latitude": 0, "longitude": 10, "altitude": 0}, "absent coordinates are 0", r)
    c(r.value("nan-lat") == "true", "a coordinate that is no number is NaN", r)
    c("TypeError" in r.value("set-undefined"), "an argument without properties: the engine's type error", r)
    c(value(r, "no-native") == [None, None],
      "no native observer: undefined", r)
    c("TypeError" in r.value("call"), "called without new: type error", r)
    c.done(r)


def satellite_elements(tmp):
    r = orvtest.run_files(tmp, {"boot.js": HELPERS + r"""
var s = new Satellite("S1");
show("no-tle", [s.getPosition(), s.getNorad(), s.getPosition(60)]);
show("empty", [s.setTLE("", L2), s.setTLE(L1, 5), s.setTLE(L1), s.getNorad()]);
show("valid", [s.setTLE(L1, L2), s.getNorad()]);
var p = s.getPosition();
show("altitude-km", Math.round(p.altitude / 1000));
attempt("malformed", function () { return s.setTLE(L1.substring(0, 40) + "x", L2); });
show("after-malformed", [s.getNorad(), s.getPosition()]);
var d = new Satellite("DOOMED");
show("decayed", [d.setTLE(D1, D2), d.getNorad()]);
attempt("decayed-position", function () { return d.getPosition(); });
var bare = new Satellite();
show("no-native", [bare.getNorad(), bare.getPosition(), bare.getDopplerEstimation(), bare.predictPasses()]);
"""}, "satellite elements")
    c = orvtest.Checks()
    zero = {"latitude": 0, "longitude": 0, "altitude": 0}
    c(value(r, "no-tle") == [zero, 0, zero], "no elements: ground point 0, 0, 0 and NORAD 0", r)
    c(value(r, "empty") == [False, False, False, 0], "empty or missing lines answer false", r)
    c(value(r, "valid") == [True, 25544], "valid lines: true and the catalogue number", r)
    c(350 < value(r, "altitude-km") < 450, "a LEO altitude in metres", r)
    c(r.value("malformed").startswith("threw string "), "a malformed set throws the kit's message as a string", r)
    c(value(r, "after-malformed") == [0, zero], "no elements after a malformed set", r)
    c(value(r, "decayed") == [True, 0], "a decayed set: true, NORAD 0", r)
    c("WARNING: Satellite DOOMED has Decayed, check TLE !" in r.err, "the decay warning names the satellite", r)
    c(r.value("decayed-position").startswith("threw string "), "a decayed position request throws", r)
    c(value(r, "no-native") == [0, None, {}, None], "methods without a native satellite", r)
    c.done(r)


def bad_offsets_and_observers(tmp):
    r = orvtest.run_files(tmp, {"boot.js": HELPERS + r"""
var s = new Satellite("S1");
s.setTLE(L1, L2);
var o = new Observer("o");
o.setPosition({latitude: 10, longitude: 20, altitude: 0});
show("position", [s.getPosition(NaN), s.getPosition(Infinity), s.getPosition(-1e300)]);
show("look", [s.getLookAngle(o, NaN), s.getLookAngle(o, 1e300), s.getLookAngle({}), s.getLookAngle(5)]);
attempt("look-type", function () { return s.getLookAngle(null, "x"); });
show("doppler", [s.getDopplerEstimation(o), s.getDopplerEstimation({}, 1e9), s.getDopplerEstimation(o, 1e9, NaN),
                 s.getDopplerEstimation(o, 1e9, -Infinity)]);
show("passes", [s.predictPasses(o, NaN), s.predictPasses(o, Infinity), s.predictPasses(o, 721),
                s.predictPasses(o, -721), s.predictPasses({}, 2), s.predictPasses(o, -5)]);
show("details", [s.getPassDetails(o, NaN, 10), s.getPassDetails(o, 0, Infinity), s.getPassDetails(o, 0, 86401),
                 s.getPassDetails(o, 1e12, 10), s.getPassDetails(null, 0, 10)]);
show("month", s.predictPasses(o, 720).length > 100);
var t = timestamp();
show("wait", [s.waitInView({}, 100000), s.waitInView(o, 0) === s.getLookAngle(o).in_view]);
print("wait-fast " + (timestamp() - t < 5000));
var none = new Satellite("none");
var d = none.getDopplerEstimation(o, 437e6);
print("no-elements-doppler " + (Math.abs(d.doppler_min) < 1 && Math.abs(d.doppler_max) < 1 && Math.abs(d.doppler_avg) < 1));
var pd = none.getPassDetails(o, 0, 60);
show("no-elements-details", [pd.event_count, pd.pass_events, none.predictPasses(o, 24)]);
"""}, "bad offsets and observers", deadline=60)
    c = orvtest.Checks()
    c(value(r, "position") == [None] * 3, "offsets that are not finite or too far: undefined", r)
    c(value(r, "look") == [None, None, {}, {}], "look angle offsets and missing observers", r)
    c("TypeError" in r.value("look-type"), "a time that is no number: type error before the observer", r)
    c(value(r, "doppler") == [{}, {}, None, None], "Doppler without observer or with bad times", r)
    c(value(r, "passes") == [None, None, None, None, {}, []],
      "windows not finite or beyond 30 days: undefined; negative: none", r)
    c(value(r, "details") == [None, None, None, None, {}],
      "detail offsets and windows not finite or too long: undefined", r)
    c(value(r, "month") is True, "30 days of passes", r)
    c(value(r, "wait") == [False, True], "waitInView without observer false; time-out 0 one check", r)
    c(r.value("wait-fast") == "true", "a time-out of 0 does not wait", r)
    c(r.value("no-elements-doppler") == "true", "no elements: Doppler about 0", r)
    c(value(r, "no-elements-details") == [0, [], []], "no elements: no events and no passes", r)
    c.done(r)


def no_clock_without_elements(tmp):
    r = orvtest.run_files(tmp, {"boot.js": HELPERS + r"""
var s = new Satellite("S1");
show("p", [s.getPosition(), s.getPosition(10)]);
"""}, "positions without elements")
    c = orvtest.Checks()
    c(value(r, "p")[0]["altitude"] == 0 and "Starting ClockMaster" not in r.out,
      "no clock thread for satellites without elements", r)
    c.done(r)
    r = orvtest.run_files(tmp, {"boot.js": HELPERS + r"""
var s = new Satellite("S1");
s.setTLE(L1, L2);
var a = s.getPosition();
show("p", a.altitude > 0);
"""}, "positions with elements")
    c = orvtest.Checks()
    c(value(r, "p") is True and r.out.count("Starting ClockMaster for sat propagation.") == 1,
      "the first position with elements starts the clock", r)
    c.done(r)


def wait_is_killable(tmp):
    # A wait with a long time-out for a satellite that never rises (the
    # observer at the pole, an equatorial orbit) ends when the task is killed.
    # The wait shows no state of its own: the kill comes once the child's
    # thread sleeps in the wait's pause, and the wait's own kill check ends it.
    l1, l2 = satref.tle_lines(11111, satref.now(), (0.1, 0.0, 0.001, 0.0, 0.0, 15.0))
    r = orvtest.kill_child(tmp, r"""
var s = new Satellite("EQ");
s.setTLE("%s", "%s");
var o = new Observer("pole");
o.setPosition({latitude: 90, longitude: 0, altitude: 0});
print("waiting");
""" % (l1, l2) + orvtest.NAME_THREAD + "s.waitInView(o, 1e9);\n", "waitInView with a long time-out",
                           ready="childSleeps() && childState() == 1")
    assert "waiting" in r.lines("task:1"), r.dump()
    assert "\nTask 1 [task] unexpected end: exit requested from user\n" in r.err, r.dump()


def main():
    orvtest.run_cases([observer_positions, satellite_elements, bad_offsets_and_observers, no_clock_without_elements,
                       wait_is_killable])
    return 0


if __name__ == "__main__":
    sys.exit(main())
