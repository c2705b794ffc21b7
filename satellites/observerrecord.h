// An observer on the ground: the ground point and its inertial position at
// DateTimeTicks 0, and the look angle of a satellite position from it.
#pragma once
#include "satellites/ecirecord.h"
#include "satellites/geodeticrecord.h"
#include "satellites/lookanglerecord.h"

class ObserverRecord {
public:
    explicit ObserverRecord(const GeodeticRecord& where);

    const GeodeticRecord& geodetic() const { return m_geodetic; }
    // The inertial position of the ground point at DateTimeTicks 0.
    const EciRecord& eciAtOrigin() const { return m_eci; }

    // Azimuth, elevation, range and range rate of e seen from here at e's
    // time (the observer's own inertial position at that time).
    LookAngleRecord lookAngle(const EciRecord& e) const;

private:
    GeodeticRecord m_geodetic;
    EciRecord m_eci;
};
