"""Two-line element sets for the satellite tests, made with an epoch the
test chooses (usually now), and skyfield as the independent reference for
ground points, look angles, passes and range rates."""
import datetime
import math

import numpy
import scipy.optimize
from skyfield.api import EarthSatellite, load, wgs84

UTC = datetime.timezone.utc
# UT1 taken equal to UTC, as the orbit kit does (it has no earth orientation
# data): TT - UT1 = 32.184 s + the 37 leap seconds since 2017.
TS = load.timescale(delta_t=69.184)

# Orbits: (inclination, RAAN, eccentricity, argument of perigee, mean anomaly,
# mean motion in revolutions per day). LEO is near-earth (SGP4); GEO and
# MOLNIYA are deep-space (SDP4).
LEO = (51.6416, 247.4627, 0.0006703, 130.5360, 325.0288, 15.50103472)
POLAR = (97.6, 30.0, 0.0012, 90.0, 10.0, 14.9)
MOLNIYA = (63.4, 120.0, 0.72, 270.0, 20.0, 2.006)
GPS = (55.0, 100.0, 0.0052, 30.0, 40.0, 2.00563)
GEO = (0.02, 100.0, 0.0002, 0.0, 200.0, 1.00273)


def checksum(line):
    s = 0
    for c in line:
        if c.isdigit():
            s += int(c)
        elif c == "-":
            s += 1
    return str(s % 10)


def tle_lines(norad, epoch, orbit=LEO, bstar="10270-4"):
    """Line 1 and line 2 of a set with the given epoch (a UTC datetime)."""
    incl, raan, ecc, argp, ma, mm = orbit
    start = datetime.datetime(epoch.year, 1, 1, tzinfo=UTC)
    doy = (epoch - start).total_seconds() / 86400.0 + 1.0
    l1 = "1 %05dU 98067A   %02d%012.8f  .00001000  00000-0  %s 0  999" % (norad, epoch.year % 100, doy, bstar)
    l2 = "2 %05d %8.4f %8.4f %07d %8.4f %8.4f %11.8f%5d" % (norad, incl, raan, int(round(ecc * 1e7)), argp, ma, mm,
                                                          1234)
    assert len(l1) == 68 and len(l2) == 68, (l1, l2)
    return l1 + checksum(l1), l2 + checksum(l2)


def now():
    return datetime.datetime.now(UTC)


def satellite(l1, l2, name="TEST"):
    return EarthSatellite(l1, l2, name, TS)


def at(dt):
    return TS.from_datetime(dt)


def place(lat, lon, alt_m):
    return wgs84.latlon(lat, lon, elevation_m=alt_m)


def ground(sat, dt):
    """(latitude, longitude, altitude in metres) of the satellite."""
    p = wgs84.geographic_position_of(sat.at(at(dt)))
    return p.latitude.degrees, p.longitude.degrees, p.elevation.m


def look(sat, where, dt):
    """(azimuth, elevation in degrees, range in metres, range rate in m/s)."""
    topo = (sat - where).at(at(dt))
    alt, az, dist, _, _, rate = topo.frame_latlon_and_rates(where)
    return az.degrees, alt.degrees, dist.m, rate.m_per_s


def events(sat, where, start, end):
    """skyfield's rise (0), culmination (1) and set (2) events as
    (datetime, kind) pairs."""
    t, kinds = sat.find_events(where, at(start), at(end), altitude_degrees=0.0)
    return [(ti.utc_datetime(), int(k)) for ti, k in zip(t, kinds)]


def crossing(sat, where, t, rising=None, reach=30.0):
    """The time at which the elevation crosses 0 nearest to t, within reach
    seconds (an event of find_events, whose searches over days can be seconds
    off); only upwards (rising True) or downwards (False) when told."""
    s = numpy.arange(-reach, reach + 0.5, 1.0)
    e = elevations(sat, where, t, s)
    flips = [i for i in range(len(s) - 1)
             if (e[i] > 0) != (e[i + 1] > 0) and (rising is None or (e[i + 1] > 0) == rising)]
    if not flips:
        return t
    i = min(flips, key=lambda k: abs(s[k]))
    x = scipy.optimize.brentq(lambda x: elevations(sat, where, t, [x])[0], s[i], s[i + 1], xtol=1e-5)
    return t + datetime.timedelta(seconds=x)


def passes(sat, where, start, end):
    """(rise, set) of every pass that rises and sets between start and end,
    the crossings refined to 0.1 ms."""
    out, rise = [], None
    for t, k in events(sat, where, start, end):
        # find_events' rise and set of a sun-synchronous pass over three days
        # were seen 45 s late: the crossing is looked for within two minutes.
        if k == 0:
            rise = crossing(sat, where, t, rising=True, reach=120.0)
        elif k == 2 and rise is not None:
            out.append((rise, crossing(sat, where, t, rising=False, reach=120.0)))
            rise = None
    return out


def angle_diff(a, b):
    d = (a - b) % 360.0
    return min(d, 360.0 - d)


def doppler(rate_m_s, f):
    return -rate_m_s * f / 299792458.0


def parse_utc(text):
    """A "dd/mm/yyyy hh:mm:ss UTC" text as a datetime."""
    return datetime.datetime.strptime(text, "%d/%m/%Y %H:%M:%S UTC").replace(tzinfo=UTC)


def times(t0, seconds):
    """skyfield times at t0 (a UTC datetime) plus each of the offsets."""
    return TS.utc(t0.year, t0.month, t0.day, t0.hour, t0.minute,
                  t0.second + t0.microsecond / 1e6 + numpy.asarray(seconds, dtype=float))


def elevations(sat, where, t0, seconds):
    alt, _, _ = (sat - where).at(times(t0, seconds)).altaz()
    return alt.degrees


def range_rates(sat, where, t0, seconds):
    """Range rates (m/s) of the satellite seen from the observer, who turns
    with the earth, at t0 plus each offset."""
    return (sat - where).at(times(t0, seconds)).frame_latlon_and_rates(where)[5].m_per_s


def top(sat, where, t0, t1):
    """The highest elevation (degrees) between t0 and t1: the curve sampled
    every second, refined around its highest sample."""
    span = (t1 - t0).total_seconds()
    s = numpy.linspace(0.0, span, max(2, int(math.ceil(span)) + 1))
    e = elevations(sat, where, t0, s)
    i = int(numpy.argmax(e))
    lo, hi = s[max(0, i - 1)], s[min(len(s) - 1, i + 1)]
    r = scipy.optimize.minimize_scalar(lambda x: -elevations(sat, where, t0, [x])[0], bounds=(lo, hi),
                                       method="bounded", options={"xatol": 1e-4})
    return max(e[i], -r.fun)


def doppler_window(sat, where, end, f):
    """(min, mean, max) of the shifts of carrier f over the 5-s window of
    getDopplerEstimation that ends at `end`: the range rate in the middle of
    each of its nine half seconds."""
    d = doppler(range_rates(sat, where, end, [-4.75 + 0.5 * k for k in range(9)]), f)
    return float(d.min()), float(d.mean()), float(d.max())
