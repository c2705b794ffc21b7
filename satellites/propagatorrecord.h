// The SGP4/SDP4 propagator: near-earth orbits (period under 225 minutes) with
// the SGP4 model, deep-space orbits with SDP4 (lunar-solar secular and
// periodic terms, and the 12-hour and one-day resonance terms), WGS-72
// constants, in the improved mode of the published revision. Positions are in
// the true-equator mean-equinox inertial frame.
//
// The record is immutable after construction: every call integrates what it
// needs from the epoch, so one propagator may serve several threads.
#pragma once
#include <memory>

#include "satellites/ecirecord.h"
#include "satellites/orbitalelements.h"
#include "satellites/tlerecord.h"

struct PropagatorState;

class PropagatorRecord {
public:
    // Initialises the model; raises SatelliteException for elements it
    // cannot use.
    explicit PropagatorRecord(const OrbitalElements& elements);
    explicit PropagatorRecord(const TleRecord& tle);
    PropagatorRecord(const PropagatorRecord& other);
    PropagatorRecord& operator=(const PropagatorRecord& other);
    ~PropagatorRecord();

    const OrbitalElements& elements() const { return m_elements; }

    // Position and velocity at t. Raises SatelliteException when the
    // perturbed elements leave their range (or t lies too far from the epoch,
    // more than kMaxMinutesFromEpoch), and DecayedException when the position
    // lies inside the earth.
    EciRecord findPosition(DateTimeTicks t) const;
    // The same at a number of minutes after the epoch (negative: before).
    EciRecord findPosition(double minutesSinceEpoch) const;

    // The farthest time from the epoch the propagator accepts (about 190
    // years), which bounds the deep-space resonance integration.
    static constexpr double kMaxMinutesFromEpoch = 1.0e8;

private:
    OrbitalElements m_elements;
    std::unique_ptr<PropagatorState> m_state;
};
