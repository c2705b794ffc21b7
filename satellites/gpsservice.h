// The receiver's fix, kept up to date from GGA, RMC, GSA and VTG sentences
// of any talker.
#pragma once
#include <cstdint>

#include "satellites/nmeaparser.h"

namespace nmea {

struct GPSFix {
    uint8_t quality = 0;   // GGA fix quality: 0 none, 1 GPS, 2 DGPS, ... 6 estimated
    uint8_t type = 1;      // GSA fix type: 1 none, 2 2D, 3 3D
    char status = 'V';     // RMC status: 'A' active, 'V' void
    bool haslock = false;  // the receiver reports a fix
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
    double altitude = 0;   // metres above mean sea level
    double speed = 0;      // km/h
    double travelAngle = 0;  // course over ground, degrees from true north
    int trackingSatellites = 0;

    bool locked() const { return haslock; }
    // A usable position: both coordinates non-zero, or an estimated fix.
    bool hasEstimate() const { return (latitude != 0 && longitude != 0) || quality == 6; }
};

class GPSService {
public:
    // Attaches itself to the parser, which must outlive it.
    explicit GPSService(NMEAParser& parser);
    GPSService(const GPSService&) = delete;
    GPSService& operator=(const GPSService&) = delete;

    GPSFix fix;
    // The receiver gained (true) or lost (false) its fix.
    Event<bool> onLockStateChanged;
    // A sentence changed the fix.
    Event<> onUpdate;

    void attachToParser(NMEAParser& parser);

private:
    void readGGA(const NMEASentence& s);
    void readRMC(const NMEASentence& s);
    void readGSA(const NMEASentence& s);
    void readVTG(const NMEASentence& s);
    void setLock(bool locked);
};

}  // namespace nmea
