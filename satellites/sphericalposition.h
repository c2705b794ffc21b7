// A point in spherical coordinates: theta (radians), phi (radians), rho.
#pragma once
#include "satellites/cartesianposition.h"
#include "satellites/geoposition.h"

struct SphericalPosition {
    double theta;
    double phi;
    double rho;

    SphericalPosition(double t, double p, double r) : theta(t), phi(p), rho(r) {}

    // x = rho sin(phi) cos(theta), y = rho sin(phi) sin(theta), z = rho cos(phi).
    CartesianPosition toCartesian() const;
    // theta = longitude, phi = latitude (radians), rho = 1000 altitude + 6371009 (metres).
    static SphericalPosition fromGeo(const GeoPosition& g);
    // Distance to another point, both rhos scaled by 1000.
    float distanceTo(const SphericalPosition& other) const;
    // Square of the distance to a ground position (single-precision trigonometry).
    float squaredDistanceTo(const GeoPosition& g) const;
    // "Position: Rho=%.2f km Theta: %.1f Phi: %.1f\n" on standard output.
    void print() const;
};
