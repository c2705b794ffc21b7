#!/usr/bin/python3
"""Reference ground points and look angles of a satellite, from skyfield.

Reads from standard input: line 1, line 2 of a TLE, the observer
"lat lon alt_m", then one date-time per line as Unix seconds. Prints per
time: sub-satellite latitude, longitude (degrees), altitude (km), then
azimuth, elevation (degrees), range (km) and range rate (km/s) seen from
the observer.
"""
import sys
from datetime import datetime, timedelta, timezone

from skyfield.api import EarthSatellite, load, wgs84


def main():
    lines = [l.rstrip("\n") for l in sys.stdin]
    l1, l2 = lines[0], lines[1]
    lat, lon, alt = (float(x) for x in lines[2].split())
    ts = load.timescale(builtin=True)
    sat = EarthSatellite(l1, l2, "sat", ts)
    where = wgs84.latlon(lat, lon, elevation_m=alt)
    for text in lines[3:]:
        if not text.strip():
            continue
        # Unix seconds leave out leap seconds: go through the calendar.
        when = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(seconds=float(text))
        t = ts.utc(when.year, when.month, when.day, when.hour, when.minute,
                   when.second + when.microsecond / 1e6)
        geo = sat.at(t)
        sub = wgs84.geographic_position_of(geo)
        topo = (sat - where).at(t)
        el, az, dist, _, _, range_rate = topo.frame_latlon_and_rates(where)
        print("%.9f %.9f %.6f %.9f %.9f %.6f %.9f" % (sub.latitude.degrees, sub.longitude.degrees,
              sub.elevation.km, az.degrees, el.degrees, dist.km, range_rate.km_per_s))


if __name__ == "__main__":
    main()
