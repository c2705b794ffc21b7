"""Two-line element sets for the satellite tests, made with an epoch the
test chooses (usually now), and skyfield as the independent reference for
ground points, look angles, passes and range rates."""
import datetime
import math

from skyfield.api import EarthSatellite, load, wgs84

UTC = datetime.timezone.utc
TS = load.timescale(builtin=True)

# Orbits: (inclination, RAAN, eccentricity, argument of perigee, mean anomaly,
# mean motion in revolutions per day). LEO is near-earth (SGP4); GEO and
# MOLNIYA are deep-space (SDP4).
LEO = (51.6416, 247.4627, 0.0006703, 130.5360, 325.0288, 15.50103472)
POLAR = (97.6, 30.0, 0.0012, 90.0, 10.0, 14.9)
MOLNIYA = (63.4, 120.0, 0.72, 270.0, 20.0, 2.006)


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


def angle_diff(a, b):
    d = (a - b) % 360.0
    return min(d, 360.0 - d)


def doppler(rate_m_s, f):
    return -rate_m_s * f / 299792458.0


def parse_utc(text):
    """A "dd/mm/yyyy hh:mm:ss UTC" text as a datetime."""
    return datetime.datetime.strptime(text, "%d/%m/%Y %H:%M:%S UTC").replace(tzinfo=UTC)


def fixed_doppler(sat, where, t_obs, t0, t1, f):
    """The shift of carrier f from the growth of the distance between t0 and
    t1, to the observer's inertial position at t_obs held fixed (as the
    satellite methods measure it over their window)."""
    o = where.at(at(t_obs)).position.m

    def dist(t):
        p = sat.at(at(t)).position.m
        return math.sqrt(sum((p[i] - o[i]) ** 2 for i in range(3)))

    return -(dist(t1) - dist(t0)) / (t1 - t0).total_seconds() * f / 299792458.0
