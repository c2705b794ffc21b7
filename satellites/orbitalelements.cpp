#include "satellites/orbitalelements.h"

#include <cmath>

#include "satellites/orbiterrors.h"
#include "satellites/wgs72.h"

namespace {
constexpr double kDegToRad = M_PI / 180.0;
// Minutes per day over 2 pi: revolutions per day to radians per minute.
constexpr double kRevPerDayToRadPerMin = 2.0 * M_PI / 1440.0;
// Julian date of 1949 December 31 00:00 UT.
constexpr double kJulian1950 = 2433281.5;
}  // namespace

OrbitalElements::OrbitalElements(const TleRecord& tle) {
    m_norad = tle.noradNumber();
    m_epoch = tle.epoch();
    // Whole Julian days of 1 January of the epoch year, then the day of year,
    // so that the days since 1950 keep the precision of the text.
    DateTimeTicks jan1 = 0;
    ticksFromFields(DateTimeFields{tle.epochYear(), 1, 1, 0, 0, 0, 0}, &jan1);
    m_epoch1950 = (ticksToJulian(jan1) - kJulian1950) + (tle.epochDayOfYear() - 1.0);
    m_inclination = tle.inclination() * kDegToRad;
    m_raan = tle.rightAscension() * kDegToRad;
    m_eccentricity = tle.eccentricity();
    m_argPerigee = tle.argumentOfPerigee() * kDegToRad;
    m_meanAnomaly = tle.meanAnomaly() * kDegToRad;
    m_meanMotion = tle.meanMotion() * kRevPerDayToRadPerMin;
    m_bstar = tle.bstar();

    const double values[] = {m_inclination, m_raan, m_eccentricity, m_argPerigee, m_meanAnomaly, m_meanMotion, m_bstar};
    for (double v : values)
        if (!std::isfinite(v)) throw SatelliteException("Satellite elements are not finite numbers");
    if (m_eccentricity < 0.0 || m_eccentricity >= 1.0) throw SatelliteException("Eccentricity out of range");
    if (m_meanMotion <= 0.0) throw SatelliteException("Mean motion not positive");
    if (m_inclination < 0.0 || m_inclination > M_PI) throw SatelliteException("Inclination out of range");

    // Recover the Brouwer mean motion from the Kozai mean motion of the set.
    const double xke = wgs72::xke();
    const double x2o3 = 2.0 / 3.0;
    const double cosio = std::cos(m_inclination);
    const double theta2 = cosio * cosio;
    const double omeosq = 1.0 - m_eccentricity * m_eccentricity;
    const double rteosq = std::sqrt(omeosq);
    const double ak = std::pow(xke / m_meanMotion, x2o3);
    const double d1 = 0.75 * wgs72::kJ2 * (3.0 * theta2 - 1.0) / (rteosq * omeosq);
    double del = d1 / (ak * ak);
    const double adel = ak * (1.0 - del * del - del * (1.0 / 3.0 + 134.0 * del * del / 81.0));
    del = d1 / (adel * adel);
    m_recoveredMeanMotion = m_meanMotion / (1.0 + del);
    m_recoveredAxis = std::pow(xke / m_recoveredMeanMotion, x2o3);
    if (!std::isfinite(m_recoveredMeanMotion) || m_recoveredMeanMotion <= 0.0 || !std::isfinite(m_recoveredAxis))
        throw SatelliteException("Mean motion out of range");
    m_perigee = (m_recoveredAxis * (1.0 - m_eccentricity) - 1.0) * wgs72::kRadiusKm;
    m_apogee = (m_recoveredAxis * (1.0 + m_eccentricity) - 1.0) * wgs72::kRadiusKm;
    m_period = 2.0 * M_PI / m_recoveredMeanMotion;
}
