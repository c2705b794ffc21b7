/*
 * Computes the straight-line distance between two points from their squared coordinate
 * differences.
 */
#include "satellites/cartesianposition.h"

#include <cmath>

double CartesianPosition::distanceTo(const CartesianPosition& o) const {
    const double dx = x - o.x, dy = y - o.y, dz = z - o.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
