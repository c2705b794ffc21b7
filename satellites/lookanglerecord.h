// How a position is seen from an observer.
#pragma once

struct LookAngleRecord {
    double azimuth = 0.0;    // radians, 0..2pi, clockwise from north
    double elevation = 0.0;  // radians above the local horizontal plane
    double range = 0.0;      // km
    double rangeRate = 0.0;  // km/s, positive when the distance grows

    LookAngleRecord() = default;
    LookAngleRecord(double az, double el, double r, double rr) : azimuth(az), elevation(el), range(r), rangeRate(rr) {}
};
