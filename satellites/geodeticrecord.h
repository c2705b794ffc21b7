// A ground point of the orbit kit on the WGS-72 ellipsoid.
#pragma once

struct GeodeticRecord {
    double latitude = 0.0;   // radians, north positive
    double longitude = 0.0;  // radians, east positive, -pi..pi
    double altitude = 0.0;   // km above the ellipsoid

    GeodeticRecord() = default;
    GeodeticRecord(double lat, double lon, double alt) : latitude(lat), longitude(lon), altitude(alt) {}
};
