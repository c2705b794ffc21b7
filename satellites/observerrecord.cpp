/*
 * Turns a satellite's inertial position and velocity into azimuth, elevation, range and range rate
 * from a fixed ground point. It recomputes the observer's inertial state at the satellite's time
 * and rotates the difference into local axes.
 */
#include "satellites/observerrecord.h"

#include <cmath>

#include "satellites/earthframe.h"

ObserverRecord::ObserverRecord(const GeodeticRecord& where) : m_geodetic(where), m_eci(eciFromGeodetic(0, where)) {}

LookAngleRecord ObserverRecord::lookAngle(const EciRecord& e) const {
    const EciRecord obs = eciFromGeodetic(e.time, m_geodetic);
    const Vector3 range = e.position - obs.position;
    const Vector3 rate = e.velocity - obs.velocity;
    // This is the observer's local sidereal angle; fmod may leave it negative, which sine and
    // cosine do not mind.
    const double theta = std::fmod(greenwichSiderealTime(e.time) + m_geodetic.longitude, 2.0 * M_PI);
    const double sinLat = std::sin(m_geodetic.latitude);
    const double cosLat = std::cos(m_geodetic.latitude);
    const double sinTheta = std::sin(theta);
    const double cosTheta = std::cos(theta);
    // Topocentric south, east and up components.
    const double south = sinLat * cosTheta * range.x + sinLat * sinTheta * range.y - cosLat * range.z;
    const double east = -sinTheta * range.x + cosTheta * range.y;
    const double up = cosLat * cosTheta * range.x + cosLat * sinTheta * range.y + sinLat * range.z;
    const double dist = range.magnitude();
    // Azimuth runs from north towards east and is wrapped to [0, 2 pi): a target due east (south
    // 0, east > 0) gives pi/2.
    double az = std::atan2(east, -south);
    if (az < 0.0) az += 2.0 * M_PI;
    // The clamp keeps rounding past ±1 out of asin; a zero range gives an elevation and range rate
    // of 0.
    const double el = dist > 0.0 ? std::asin(std::max(-1.0, std::min(1.0, up / dist))) : 0.0;
    const double rr = dist > 0.0 ? range.dot(rate) / dist : 0.0;
    return LookAngleRecord(az, el, dist, rr);
}
