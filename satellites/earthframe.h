// Conversions between the propagator's inertial frame and ground points on
// the WGS-72 ellipsoid, through the earth's rotation (Greenwich mean sidereal
// time). Neither fails; non-finite input gives non-finite output.
#pragma once
#include "satellites/ecirecord.h"
#include "satellites/geodeticrecord.h"

// WGS-72 ellipsoid.
constexpr double kEarthRadiusKm = 6378.135;
constexpr double kEarthFlattening = 1.0 / 298.26;
// Earth's rotation rate (rad/s) used for the velocity of a ground point.
constexpr double kEarthRotationRadPerSec = 7.292115146706979e-5;

// The inertial position and velocity of the ground point g at time t.
EciRecord eciFromGeodetic(DateTimeTicks t, const GeodeticRecord& g);

// The ground point below an inertial position (at the record's time).
GeodeticRecord geodeticFromEci(const EciRecord& e);
