// The mean elements of a TleRecord in the propagator's units (radians,
// radians per minute, earth radii) with the recovered (Brouwer) mean motion
// and semi-major axis.
#pragma once
#include <cstdint>

#include "satellites/datetimeticks.h"
#include "satellites/tlerecord.h"

class OrbitalElements {
public:
    // Raises SatelliteException for elements the propagator cannot use: an
    // eccentricity outside [0, 1), a mean motion that is not positive, an
    // inclination outside [0, pi] or non-finite values.
    explicit OrbitalElements(const TleRecord& tle);

    uint32_t noradNumber() const { return m_norad; }
    DateTimeTicks epoch() const { return m_epoch; }
    // Days since 1949 December 31 00:00 UT of the epoch.
    double epochDays1950() const { return m_epoch1950; }
    double inclination() const { return m_inclination; }        // radians
    double rightAscension() const { return m_raan; }            // radians
    double eccentricity() const { return m_eccentricity; }
    double argumentOfPerigee() const { return m_argPerigee; }   // radians
    double meanAnomaly() const { return m_meanAnomaly; }        // radians
    double meanMotion() const { return m_meanMotion; }          // Kozai mean motion, rad/min
    double bstar() const { return m_bstar; }
    double recoveredMeanMotion() const { return m_recoveredMeanMotion; }  // rad/min
    double recoveredSemiMajorAxis() const { return m_recoveredAxis; }     // earth radii
    double perigee() const { return m_perigee; }  // km above the earth's equatorial radius
    double apogee() const { return m_apogee; }    // km
    double period() const { return m_period; }    // minutes
    // True when the period is 225 minutes or more (the deep-space model).
    bool deepSpace() const { return m_period >= 225.0; }

private:
    uint32_t m_norad;
    DateTimeTicks m_epoch;
    double m_epoch1950;
    double m_inclination;
    double m_raan;
    double m_eccentricity;
    double m_argPerigee;
    double m_meanAnomaly;
    double m_meanMotion;
    double m_bstar;
    double m_recoveredMeanMotion;
    double m_recoveredAxis;
    double m_perigee;
    double m_apogee;
    double m_period;
};
