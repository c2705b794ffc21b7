// A vector of three doubles for the orbit kit's positions and velocities.
#pragma once
#include <cmath>

// A plain value type: every operator returns a new vector and leaves both operands unchanged.
struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Vector3() = default;
    Vector3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}

    Vector3 operator-(const Vector3& o) const { return Vector3(x - o.x, y - o.y, z - o.z); }
    Vector3 operator+(const Vector3& o) const { return Vector3(x + o.x, y + o.y, z + o.z); }
    // Only vector * scalar exists, so the vector must come first.
    Vector3 operator*(double k) const { return Vector3(x * k, y * k, z * k); }
    double dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
    double magnitude() const { return std::sqrt(x * x + y * y + z * z); }
    // The length of the difference; for example, (0,0,0) to (3,4,0) gives 5.
    double distanceTo(const Vector3& o) const { return (*this - o).magnitude(); }
};
