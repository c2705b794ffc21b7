#include "satellites/gpsservice.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace nmea {

namespace {

constexpr double kKmhPerKnot = 1.852;
// Physical ranges of the fix: altitude from the deepest ocean floor to a low
// orbit, speed up to that of a satellite, course in degrees from true north.
constexpr double kMinAltitude = -11000.0;  // metres
constexpr double kMaxAltitude = 1000000.0;
constexpr double kMaxSpeed = 45000.0;      // km/h
constexpr double kMaxCourse = 360.0;
constexpr double kMaxSatellites = 999.0;

const std::string& field(const NMEASentence& s, size_t i) {
    static const std::string empty;
    return i < s.parameters.size() ? s.parameters[i] : empty;
}

// A number field; false when empty or not a finite number.
bool number(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// "ddmm.mmmm" (or "dddmm.mmmm") with its hemisphere letter, in degrees.
bool coordinate(const std::string& value, const std::string& hemisphere, char negative, double limit,
                double* out) {
    double raw;
    if (!number(value, &raw) || raw < 0 || hemisphere.size() != 1) return false;
    double degrees = std::floor(raw / 100.0);
    double minutes = raw - degrees * 100.0;
    if (minutes >= 60.0) return false;
    double v = degrees + minutes / 60.0;
    if (v > limit) return false;
    char h = hemisphere[0];
    if (h == negative) v = -v;
    else if (h != (negative == 'S' ? 'N' : 'E')) return false;
    *out = v;
    return true;
}

// How a field of a sentence reads. A sentence with a refused field leaves
// the whole fix as it was, so a fix never mixes two sentences; an empty field
// only leaves its own value.
enum class Reading { Empty, Taken, Refused };

// A number field: empty, a finite number within [lo, hi], or refused.
Reading numberField(const std::string& text, double lo, double hi, double* out) {
    if (text.empty()) return Reading::Empty;
    double v;
    if (!number(text, &v) || v < lo || v > hi) return Reading::Refused;
    *out = v;
    return Reading::Taken;
}

// A speed field in knots, as km/h.
Reading knots(const std::string& text, double* kmh) {
    double v;
    Reading r = numberField(text, 0.0, kMaxSpeed / kKmhPerKnot, &v);
    if (r == Reading::Taken) *kmh = v * kKmhPerKnot;
    return r;
}

// Latitude and longitude from four fields starting at `i`: empty when both
// values are empty, taken when both coordinates are well formed, else refused.
Reading position(const NMEASentence& s, size_t i, GPSFix& fix) {
    if (field(s, i).empty() && field(s, i + 2).empty()) return Reading::Empty;
    double lat, lon;
    if (!coordinate(field(s, i), field(s, i + 1), 'S', 90.0, &lat) ||
        !coordinate(field(s, i + 2), field(s, i + 3), 'W', 180.0, &lon)) {
        return Reading::Refused;
    }
    fix.latitude = lat;
    fix.longitude = lon;
    return Reading::Taken;
}

}  // namespace

GPSService::GPSService(NMEAParser& parser) { attachToParser(parser); }

void GPSService::attachToParser(NMEAParser& parser) {
    parser.setSentenceHandler("GGA", [this](const NMEASentence& s) { readGGA(s); });
    parser.setSentenceHandler("RMC", [this](const NMEASentence& s) { readRMC(s); });
    parser.setSentenceHandler("GSA", [this](const NMEASentence& s) { readGSA(s); });
    parser.setSentenceHandler("VTG", [this](const NMEASentence& s) { readVTG(s); });
}

void GPSService::setLock(bool locked) {
    if (fix.haslock == locked) return;
    fix.haslock = locked;
    onLockStateChanged.call(locked);
}

// time, lat, N/S, lon, E/W, quality, satellites, HDOP, altitude, M, ...
void GPSService::readGGA(const NMEASentence& s) {
    GPSFix next = fix;
    double v;
    if (numberField(field(s, 5), 0.0, 9.0, &v) != Reading::Taken) return;
    next.quality = static_cast<uint8_t>(v);
    if (position(s, 1, next) == Reading::Refused) return;
    Reading satellites = numberField(field(s, 6), 0.0, kMaxSatellites, &v);
    if (satellites == Reading::Refused) return;
    if (satellites == Reading::Taken) next.trackingSatellites = static_cast<int>(v);
    Reading altitude = numberField(field(s, 8), kMinAltitude, kMaxAltitude, &next.altitude);
    if (altitude == Reading::Refused) return;
    fix = next;
    setLock(fix.quality > 0);
    onUpdate.call();
}

// time, status, lat, N/S, lon, E/W, speed (knots), course, date, ...
void GPSService::readRMC(const NMEASentence& s) {
    const std::string& status = field(s, 1);
    if (status != "A" && status != "V") return;
    GPSFix next = fix;
    next.status = status[0];
    if (position(s, 2, next) == Reading::Refused) return;
    if (knots(field(s, 6), &next.speed) == Reading::Refused) return;
    if (numberField(field(s, 7), 0.0, kMaxCourse, &next.travelAngle) == Reading::Refused) return;
    fix = next;
    setLock(fix.status == 'A');
    onUpdate.call();
}

// mode, fix type, satellites..., PDOP, HDOP, VDOP
void GPSService::readGSA(const NMEASentence& s) {
    double v;
    if (numberField(field(s, 1), 1.0, 3.0, &v) != Reading::Taken) return;
    fix.type = static_cast<uint8_t>(v);
    setLock(fix.type > 1);
    onUpdate.call();
}

// course (true), T, course (magnetic), M, speed (knots), N, speed (km/h), K, ...
void GPSService::readVTG(const NMEASentence& s) {
    double course, kmh, fromKnots;
    Reading c = numberField(field(s, 0), 0.0, kMaxCourse, &course);
    Reading k = numberField(field(s, 6), 0.0, kMaxSpeed, &kmh);
    Reading n = knots(field(s, 4), &fromKnots);
    if (c == Reading::Refused || k == Reading::Refused || n == Reading::Refused) return;
    if (c == Reading::Empty && k == Reading::Empty && n == Reading::Empty) return;
    if (c == Reading::Taken) fix.travelAngle = course;
    if (k == Reading::Taken) fix.speed = kmh;
    else if (n == Reading::Taken) fix.speed = fromKnots;
    onUpdate.call();
}

}  // namespace nmea
