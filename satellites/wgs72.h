// Gravity constants of the WGS-72 model, in the propagator's units.
#pragma once
#include <cmath>

namespace wgs72 {
constexpr double kMu = 398600.8;           // km^3/s^2
constexpr double kRadiusKm = 6378.135;     // equatorial radius
constexpr double kJ2 = 0.001082616;
constexpr double kJ3 = -0.00000253881;
constexpr double kJ4 = -0.00000165597;
constexpr double kJ3OverJ2 = kJ3 / kJ2;
// sqrt(mu / radius^3) in 1/minutes: the propagator's time unit is a minute,
// its length unit an earth radius.
inline double xke() { return 60.0 / std::sqrt(kRadiusKm * kRadiusKm * kRadiusKm / kMu); }
}  // namespace wgs72
