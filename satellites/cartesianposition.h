// A point in plain cartesian coordinates.
#pragma once

struct CartesianPosition {
    double x;
    double y;
    double z;

    CartesianPosition(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
    // Euclidean distance of the two points.
    double distanceTo(const CartesianPosition& other) const;
};
