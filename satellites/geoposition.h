// A ground position in degrees and kilometres.
#pragma once

struct GeoPosition {
    double latitude;   // degrees
    double longitude;  // degrees
    double altitude;   // km

    GeoPosition(double lat, double lon, double alt) : latitude(lat), longitude(lon), altitude(alt) {}
};
