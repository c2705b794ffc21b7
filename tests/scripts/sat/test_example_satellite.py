"""The satellite example: its table of passes for an observer given as task
arguments, against skyfield's events for the same elements (rise,
culmination and set times with their azimuths, the maximum elevation, and
the 437 MHz Doppler shift after the rise and before the set)."""
import datetime
import os
import re
import sys

import orvtest
import satref

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.abspath(os.path.join(HERE, "..", "..", "..", "examples", "satellite"))
TLE_FILE = os.path.abspath(os.path.join(HERE, "..", "..", "..", "sampledata", "example_satellites.tle"))
ROW = re.compile(r"^  (\S+ \S+ UTC) +(-?[\d.]+)   (\S+ \S+ UTC) +(-?[\d.]+) +(-?[\d.]+)   (\S+ \S+ UTC) +(-?[\d.]+)"
                 r"   ([+-]\d+) Hz / ([+-]\d+) Hz$")


def sample_set(name):
    lines = [l.strip() for l in open(TLE_FILE) if l.strip()]
    i = lines.index(name)
    return lines[i + 1], lines[i + 2]


def check(tmp, lat, lon, alt, name, hours):
    began = satref.now()
    r = orvtest.run_files(tmp, {"boot.js": 'waitTask(createTask(%r, "passes", "%s", "%s", "%s", %r, "%s"));' % (
        os.path.join(EXAMPLE, "passes.js"), lat, lon, alt, name, hours)}, "the example for " + name, deadline=120)
    c = orvtest.Checks()
    sat = satref.satellite(*sample_set(name))
    where = satref.place(lat, lon, alt)
    out = r.lines()
    c(any(l.startswith("Satellite %s (NORAD " % name) for l in out), "header names the satellite", r)
    rows = [ROW.match(l) for l in out]
    rows = [m for m in rows if m]
    m = [l for l in out if re.match(r"^\d+ passes in the next", l)]
    c(m and int(m[0].split()[0]) == len(rows) > 0, "one row per pass (%d)" % len(rows), r)
    for row in rows:
        rise, set_ = satref.parse_utc(row.group(1)), satref.parse_utc(row.group(6))
        top = satref.parse_utc(row.group(3))
        if (rise - began).total_seconds() < 10 or (began - set_).total_seconds() + hours * 3600 < 70:
            continue  # a pass cut by the window has no skyfield rise or set
        ev = satref.events(sat, where, rise - datetime.timedelta(minutes=20), set_ + datetime.timedelta(minutes=20))
        kinds = {}
        for t, k in ev:
            ref = {0: rise, 1: top, 2: set_}[k]
            if k not in kinds or abs((t - ref).total_seconds()) < abs((kinds[k] - ref).total_seconds()):
                kinds[k] = t
        # The culmination is the highest sample of the pass: within 4 s of
        # skyfield's, or, near the top of a low pass where the elevation
        # hardly moves for many seconds, where skyfield's elevation is within
        # 0.01 degrees of the highest (30 s off is 0.1 degrees on a pass that
        # culminates at 6 degrees).
        ok = (0 in kinds and 2 in kinds and 1 in kinds
              and abs((kinds[0] - rise).total_seconds()) < 6 and abs((kinds[2] - set_).total_seconds()) < 6
              and (abs((kinds[1] - top).total_seconds()) < 4
                   or satref.look(sat, where, kinds[1])[1] - satref.look(sat, where, top)[1] < 0.01))
        c(ok, "times of %s, skyfield %s" % (row.group(0), ev), r)
        if not ok:
            continue
        az_rise = satref.look(sat, where, kinds[0])[0]
        az_top, el_top = satref.look(sat, where, kinds[1])[:2]
        az_set = satref.look(sat, where, kinds[2])[0]
        c(satref.angle_diff(float(row.group(2)), az_rise) < 1 and satref.angle_diff(float(row.group(7)), az_set) < 1
          and (el_top > 60 or satref.angle_diff(float(row.group(4)), az_top) < 1.5)
          and abs(float(row.group(5)) - satref.top(sat, where, rise, set_)) < 0.06,
          "angles of %s: skyfield az %.1f / %.1f el %.1f / %.1f" % (row.group(0), az_rise, az_top, el_top, az_set), r)
        # The mean shift of the 5-s windows that start at the rise and end at
        # the set (printed to the hertz; the clock moves a little between the
        # example's reading and the program's).
        d_rise = satref.doppler_window(sat, where, rise + datetime.timedelta(seconds=5), 437e6)[1]
        d_set = satref.doppler_window(sat, where, set_, 437e6)[1]
        c(abs(int(row.group(8)) - d_rise) < 5 and abs(int(row.group(9)) - d_set) < 5,
          "Doppler of %s: skyfield %+.1f / %+.1f" % (row.group(0), d_rise, d_set), r)
    c.done(r)


def main():
    def leo_paris(tmp):
        check(tmp, 48.8566, 2.3522, 35, "ORV-LEO 1", 24)

    def polar_south(tmp):
        check(tmp, -45.0, 170.5, 300, "ORV-POLAR 2", 12)

    def the_boot_script(tmp):
        r = orvtest.run_bounded(["-f", os.path.join(EXAMPLE, "boot.js")], "the example's boot script", cwd=tmp,
                                deadline=120)
        assert r.status == 0 and any(re.match(r"^\d+ passes in the next 24 hours", l) for l in r.lines()), r.dump()

    orvtest.run_cases([leo_paris, polar_south, the_boot_script])
    return 0


if __name__ == "__main__":
    sys.exit(main())
