#pragma once
// Snapshot of the GPS fix (malloc'ed; whoever receives a copy frees it).
struct GpsFixRecord {
    bool fix;
    double latitude;   // degrees, north positive
    double longitude;  // degrees, east positive
    double altitude;   // metres
    double speed;      // km/h
    double course;     // degrees
};
