/*
 * Converts between inertial positions and ground points on the ellipsoid. The longitude is shifted
 * by the Greenwich sidereal angle of the record's time. Geodetic latitude is found by iteration,
 * because the ellipsoid's normal does not pass through the centre.
 */
#include "satellites/earthframe.h"

#include <cmath>

EciRecord eciFromGeodetic(DateTimeTicks t, const GeodeticRecord& g) {
    const double theta = std::fmod(greenwichSiderealTime(t) + g.longitude, 2.0 * M_PI);
    const double sinLat = std::sin(g.latitude);
    const double cosLat = std::cos(g.latitude);
    // e2 is the squared eccentricity from the flattening. c scales the equatorial radius to the
    // prime-vertical radius at this latitude.
    const double e2 = kEarthFlattening * (2.0 - kEarthFlattening);
    const double c = 1.0 / std::sqrt(1.0 - e2 * sinLat * sinLat);
    const double s = (1.0 - e2) * c;
    const double achcp = (kEarthRadiusKm * c + g.altitude) * cosLat;
    const Vector3 position(achcp * std::cos(theta), achcp * std::sin(theta),
                           (kEarthRadiusKm * s + g.altitude) * sinLat);
    // A ground point turns with the earth about the z axis, so its velocity is ω × r.
    const Vector3 velocity(-kEarthRotationRadPerSec * position.y, kEarthRotationRadPerSec * position.x, 0.0);
    return EciRecord(t, position, velocity);
}

GeodeticRecord geodeticFromEci(const EciRecord& e) {
    const Vector3& p = e.position;
    const double theta = std::atan2(p.y, p.x);
    double lon = std::fmod(theta - greenwichSiderealTime(e.time), 2.0 * M_PI);
    // fmod keeps the sign of its argument, so these steps fold the longitude into -π..π.
    if (lon > M_PI) lon -= 2.0 * M_PI;
    if (lon < -M_PI) lon += 2.0 * M_PI;
    const double r = std::sqrt(p.x * p.x + p.y * p.y);
    const double e2 = kEarthFlattening * (2.0 - kEarthFlattening);
    double lat = std::atan2(p.z, r);
    double c = 1.0;
    // Fixed-point iteration on the geodetic latitude; converges to well below
    // a micro-radian in a few rounds for any point outside the earth's core.
    for (int i = 0; i < 10; ++i) {
        const double sinLat = std::sin(lat);
        c = 1.0 / std::sqrt(1.0 - e2 * sinLat * sinLat);
        const double next = std::atan2(p.z + kEarthRadiusKm * c * e2 * sinLat, r);
        const bool done = std::fabs(next - lat) < 1e-12;
        lat = next;
        if (done) break;
    }
    const double sinLat = std::sin(lat);
    c = 1.0 / std::sqrt(1.0 - e2 * sinLat * sinLat);
    double alt;
    const double cosLat = std::cos(lat);
    // Near the poles cosLat approaches zero and r / cosLat blows up, so the altitude is measured
    // along z instead.
    if (std::fabs(cosLat) > 1e-6)
        alt = r / cosLat - kEarthRadiusKm * c;
    else
        alt = std::fabs(p.z) - kEarthRadiusKm * (1.0 - e2) * c;
    return GeodeticRecord(lat, lon, alt);
}
