/*
 * Converts geographic positions to spherical points and spherical points to Cartesian ones, and
 * measures straight-line distances with the law of cosines. Distances multiply each rho by 1000,
 * and a ground position's radius is 1000 times its altitude plus 6371009.
 */
#include "satellites/sphericalposition.h"

#include <cmath>
#include <cstdio>

CartesianPosition SphericalPosition::toCartesian() const {
    return CartesianPosition(rho * std::sin(phi) * std::cos(theta), rho * std::sin(phi) * std::sin(theta),
                             rho * std::cos(phi));
}

SphericalPosition SphericalPosition::fromGeo(const GeoPosition& g) {
    return SphericalPosition(g.longitude * M_PI / 180.0, g.latitude * M_PI / 180.0, 1000.0 * g.altitude + 6371009.0);
}

// Law of cosines, with c the cosine of the angle between the points. For example, rhos 1 and 2
// with c = 1 give sqrt(1e6 + 4e6 - 4e6) = 1000.
float SphericalPosition::distanceTo(const SphericalPosition& o) const {
    const double r1 = 1000.0 * rho;
    const double r2 = 1000.0 * o.rho;
    const double c = std::sin(theta) * std::sin(o.theta) * std::cos(phi - o.phi) + std::cos(theta) * std::cos(o.theta);
    return static_cast<float>(std::sqrt(r1 * r1 + r2 * r2 - 2.0 * r1 * r2 * c));
}

// The same law of cosines without the square root. Both this point's angles and the ground
// position's angles are rounded to float before the sines and cosines are taken.
float SphericalPosition::squaredDistanceTo(const GeoPosition& g) const {
    const double r1 = 1000.0 * rho;
    const double r2 = 1000.0 * g.altitude + 6371009.0;
    const float a = static_cast<float>(g.longitude * M_PI / 180.0);
    const float b = static_cast<float>(g.latitude * M_PI / 180.0);
    const float t = static_cast<float>(theta);
    const float p = static_cast<float>(phi);
    const double c = std::sin(t) * std::sin(a) * std::cos(p - b) + std::cos(t) * std::cos(a);
    return static_cast<float>(r1 * r1 + r2 * r2 - 2.0 * r1 * r2 * c);
}

// Prints rho unscaled and both angles converted from radians to degrees, then flushes so the line
// appears at once.
void SphericalPosition::print() const {
    std::printf("Position: Rho=%.2f km Theta: %.1f Phi: %.1f\n", rho, theta * 180.0 / M_PI, phi * 180.0 / M_PI);
    std::fflush(stdout);
}
