/*
 * Parses a two-line element set into its fields. Both lines are trimmed of trailing blanks and
 * line ends, then checked for length, line number, printable characters and checksum before any
 * field is read by its fixed 1-based column range. Each numeric field passes a character check
 * before strtod or strtol converts it, so text like "1e5" or "12a" raises TleException instead of
 * being half-read. The epoch is built from the two-digit year and the fractional day of year.
 * Angles are range-checked only after every field has parsed.
 */
#include "satellites/tlerecord.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "satellites/orbiterrors.h"

namespace {

std::string trimEnd(const std::string& s) {
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\r' || s[n - 1] == '\n' || s[n - 1] == '\t')) --n;
    return s.substr(0, n);
}

// Columns first..last (1-based, inclusive) of a line.
std::string field(const std::string& line, int first, int last) {
    // Assumes the line holds at least `last` characters. checkLine guarantees 69 before any field
    // is read, and every range used ends at or before column 69.
    return line.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

std::string strip(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return s.substr(a, b - a);
}

[[noreturn]] void fail(const std::string& what) { throw TleException("Invalid TLE: " + what); }

// A decimal number: optional sign, digits, at most one point; blanks around it.
double decimal(const std::string& line, int first, int last, const char* name, bool allowBlank = false) {
    const std::string s = strip(field(line, first, last));
    if (s.empty()) {
        if (allowBlank) return 0.0;
        fail(std::string("missing ") + name);
    }
    size_t i = 0;
    // One leading sign is skipped. The loop then accepts digits and a single point, so "-.5"
    // passes, while "1.2.3", "1e5" or a lone "." with no digit fail.
    if (s[i] == '+' || s[i] == '-') ++i;
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            digits = true;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            fail(std::string("bad ") + name);
        }
    }
    if (!digits) fail(std::string("bad ") + name);
    return std::strtod(s.c_str(), nullptr);
}

// An unsigned integer field; blanks count as zero where allowed.
long integer(const std::string& line, int first, int last, const char* name, bool allowBlank = false) {
    const std::string s = strip(field(line, first, last));
    if (s.empty()) {
        if (allowBlank) return 0;
        fail(std::string("missing ") + name);
    }
    // No sign is accepted here, so "-1" fails as a bad field.
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) fail(std::string("bad ") + name);
    return std::strtol(s.c_str(), nullptr, 10);
}

// A field with an implied leading decimal point and an exponent:
// " 12345-3" is 0.12345e-3; blanks count as zero.
double impliedExponent(const std::string& line, int first, int last, const char* name) {
    const std::string raw = field(line, first, last);
    const std::string s = strip(raw);
    if (s.empty()) return 0.0;
    size_t i = 0;
    double sign = 1.0;
    if (s[i] == '+' || s[i] == '-') {
        if (s[i] == '-') sign = -1.0;
        ++i;
    }
    // Some producers write the point: accept ".12345-3" too.
    if (i < s.size() && s[i] == '.') ++i;
    std::string mantissa;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) mantissa += s[i++];
    // After the mantissa digits an exponent sign must follow, or the field fails.
    if (mantissa.empty() || i >= s.size() || (s[i] != '-' && s[i] != '+')) fail(std::string("bad ") + name);
    const int expSign = s[i] == '-' ? -1 : 1;
    ++i;
    // The exponent is exactly one digit that ends the field, so "12345-10" fails. For example,
    // "-11606-4" gives -0.11606e-4 = -1.1606e-5.
    if (i + 1 != s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) fail(std::string("bad ") + name);
    const int exponent = expSign * (s[i] - '0');
    return sign * std::strtod(("0." + mantissa).c_str(), nullptr) * std::pow(10.0, exponent);
}

void checkLine(const std::string& line, char number, bool verifyChecksum) {
    const char* which = number == '1' ? "line 1" : "line 2";
    // The length check comes first, so the column reads below and every later field() call stay
    // inside the line.
    if (line.size() < TleRecord::kLineColumns) fail(std::string(which) + " is shorter than 69 characters");
    if (line[0] != number || line[1] != ' ') fail(std::string(which) + " does not start with its line number and a blank");
    for (size_t i = 0; i < TleRecord::kLineColumns; ++i)
        if (!std::isprint(static_cast<unsigned char>(line[i]))) fail(std::string(which) + " holds a control character");
    if (verifyChecksum) {
        // Column 69 holds the checksum digit; a non-digit there fails as a mismatch.
        if (!std::isdigit(static_cast<unsigned char>(line[68])) || TleRecord::checksum(line) != line[68] - '0')
            fail(std::string(which) + " checksum mismatch");
    }
}

}  // namespace

int TleRecord::checksum(const std::string& line) {
    int sum = 0;
    // Stops at 68 columns or at the end of a shorter line. For example, "1 2-" sums 1 + 2 + 1 = 4,
    // and letters, blanks, points and '+' add nothing.
    for (size_t i = 0; i < 68 && i < line.size(); ++i) {
        const char c = line[i];
        if (c >= '0' && c <= '9') sum += c - '0';
        else if (c == '-') sum += 1;
    }
    return sum % 10;
}

TleRecord::TleRecord(const std::string& name, const std::string& line1, const std::string& line2, bool verifyChecksum)
    : m_name(strip(trimEnd(name))), m_line1(trimEnd(line1)), m_line2(trimEnd(line2)) {
    checkLine(m_line1, '1', verifyChecksum);
    checkLine(m_line2, '2', verifyChecksum);
    const long n1 = integer(m_line1, 3, 7, "catalogue number");
    const long n2 = integer(m_line2, 3, 7, "catalogue number");
    // Leading blanks are stripped before strtol, so "00005" and "    5" count as the same
    // catalogue number.
    if (n1 != n2) fail("catalogue numbers of the two lines differ");
    m_norad = static_cast<uint32_t>(n1);
    // Column 8 is taken as is, without any check.
    m_classification = m_line1[7];
    m_designator = strip(field(m_line1, 10, 17));

    const long yy = integer(m_line1, 19, 20, "epoch year");
    // Two-digit years pivot at 57: 56 gives 2056, 57 gives 1957 and 24 gives 2024.
    m_epochYear = static_cast<int>(yy < 57 ? 2000 + yy : 1900 + yy);
    m_epochDay = decimal(m_line1, 21, 32, "epoch day");
    // Gregorian leap rule: 2000 has 366 days, while 1900 and 2100 have 365.
    const int yearDays = (m_epochYear % 4 == 0 && (m_epochYear % 100 != 0 || m_epochYear % 400 == 0)) ? 366 : 365;
    // Day 1.0 is 1 January 00:00, so valid days run from 1.0 up to but excluding 366.0, or 367.0
    // in a leap year.
    if (!(m_epochDay >= 1.0 && m_epochDay < yearDays + 1.0)) fail("epoch day out of range");
    DateTimeFields jan1{m_epochYear, 1, 1, 0, 0, 0, 0};
    DateTimeTicks start = 0;
    ticksFromFields(jan1, &start);
    // The day fraction is rounded to the nearest tick after the start of the year. For example,
    // day 1.5 lands at 12:00 on 1 January.
    m_epoch = start + static_cast<DateTimeTicks>(std::llround((m_epochDay - 1.0) * static_cast<double>(kTicksPerDay)));

    m_ndot = decimal(m_line1, 34, 43, "first derivative of mean motion");
    m_nddot = impliedExponent(m_line1, 45, 52, "second derivative of mean motion");
    m_bstar = impliedExponent(m_line1, 54, 61, "drag term");
    // A blank element number reads as 0.
    m_elementNumber = static_cast<int>(integer(m_line1, 65, 68, "element number", true));

    m_inclination = decimal(m_line2, 9, 16, "inclination");
    m_raan = decimal(m_line2, 18, 25, "right ascension");
    // Eccentricity has an implied leading point and no sign: "0006703" becomes 0.0006703, and any
    // non-digit fails.
    const std::string ecc = strip(field(m_line2, 27, 33));
    if (ecc.empty()) fail("missing eccentricity");
    for (char c : ecc)
        if (!std::isdigit(static_cast<unsigned char>(c))) fail("bad eccentricity");
    m_eccentricity = std::strtod(("0." + ecc).c_str(), nullptr);
    m_argPerigee = decimal(m_line2, 35, 42, "argument of perigee");
    m_meanAnomaly = decimal(m_line2, 44, 51, "mean anomaly");
    m_meanMotion = decimal(m_line2, 53, 63, "mean motion");
    // A blank revolution number reads as 0.
    m_revolution = static_cast<int>(integer(m_line2, 64, 68, "revolution number", true));

    // The ranges include both ends, so 180.0 and 360.0 are accepted.
    if (m_inclination < 0.0 || m_inclination > 180.0) fail("inclination out of range");
    if (m_raan < 0.0 || m_raan > 360.0) fail("right ascension out of range");
    if (m_argPerigee < 0.0 || m_argPerigee > 360.0) fail("argument of perigee out of range");
    if (m_meanAnomaly < 0.0 || m_meanAnomaly > 360.0) fail("mean anomaly out of range");
}
