// An inertial (earth-centred) state of the orbit kit: the propagator's
// true-equator mean-equinox frame. Copied whole, by value.
#pragma once
#include "satellites/datetimeticks.h"
#include "satellites/vector3.h"

struct EciRecord {
    DateTimeTicks time = 0;
    Vector3 position;  // km
    Vector3 velocity;  // km/s

    EciRecord() = default;
    EciRecord(DateTimeTicks t, const Vector3& p, const Vector3& v) : time(t), position(p), velocity(v) {}
};
