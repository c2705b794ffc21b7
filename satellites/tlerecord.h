// A two-line element set, parsed and checked. The fields keep the units of
// the text (degrees, revolutions per day); OrbitalElements converts them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "satellites/datetimeticks.h"

class TleRecord {
public:
    // Parses the set; a line of the wrong length, a wrong line number, a
    // field that is not a number, a wrong checksum or differing catalogue
    // numbers raise TleException with a message naming the fault. The name
    // may be empty. Trailing blanks and line ends of the lines are ignored.
    // verifyChecksum false accepts sets whose checksum digits do not match.
    TleRecord(const std::string& name, const std::string& line1, const std::string& line2,
              bool verifyChecksum = true);

    const std::string& name() const { return m_name; }
    const std::string& line1() const { return m_line1; }
    const std::string& line2() const { return m_line2; }

    uint32_t noradNumber() const { return m_norad; }
    char classification() const { return m_classification; }
    const std::string& internationalDesignator() const { return m_designator; }
    DateTimeTicks epoch() const { return m_epoch; }
    int epochYear() const { return m_epochYear; }        // four digits
    double epochDayOfYear() const { return m_epochDay; }  // 1.0 = 1 January 00:00
    double meanMotionDot() const { return m_ndot; }       // rev/day^2 (first derivative / 2)
    double meanMotionDdot() const { return m_nddot; }     // rev/day^3 (second derivative / 6)
    double bstar() const { return m_bstar; }              // 1/earth radii
    int elementNumber() const { return m_elementNumber; }
    double inclination() const { return m_inclination; }  // degrees
    double rightAscension() const { return m_raan; }      // degrees
    double eccentricity() const { return m_eccentricity; }
    double argumentOfPerigee() const { return m_argPerigee; }  // degrees
    double meanAnomaly() const { return m_meanAnomaly; }       // degrees
    double meanMotion() const { return m_meanMotion; }         // rev/day
    int revolutionNumber() const { return m_revolution; }

    // The checksum digit of a line: the sum of its digits, plus one per minus
    // sign, modulo 10, over the first 68 columns.
    static int checksum(const std::string& line);

    // The columns of each element line; a set takes at least two of them.
    static constexpr size_t kLineColumns = 69;

private:
    std::string m_name;
    std::string m_line1;
    std::string m_line2;
    uint32_t m_norad = 0;
    char m_classification = 'U';
    std::string m_designator;
    DateTimeTicks m_epoch = 0;
    int m_epochYear = 0;
    double m_epochDay = 0.0;
    double m_ndot = 0.0;
    double m_nddot = 0.0;
    double m_bstar = 0.0;
    int m_elementNumber = 0;
    double m_inclination = 0.0;
    double m_raan = 0.0;
    double m_eccentricity = 0.0;
    double m_argPerigee = 0.0;
    double m_meanAnomaly = 0.0;
    double m_meanMotion = 0.0;
    int m_revolution = 0;
};
