// The orbit kit: TLE parsing, date-times, bad propagation times, and ground
// points and look angles against skyfield (run at test time).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "satellites/datetimeticks.h"
#include "satellites/earthframe.h"
#include "satellites/observerrecord.h"
#include "satellites/orbiterrors.h"
#include "satellites/propagatorrecord.h"
#include "satellites/tlerecord.h"
#include "testsupport.h"

// TleException, SatelliteException and DecayedException can each be caught as std::exception, but
// DecayedException is kept outside SatelliteException. A handler for the satellite error therefore
// does not also swallow decay, and the verification test relies on that to tell the two outcomes
// apart.
static_assert(std::is_base_of<std::exception, TleException>::value, "TLE error is an exception");
static_assert(std::is_base_of<std::exception, SatelliteException>::value, "satellite error is an exception");
static_assert(std::is_base_of<std::exception, DecayedException>::value, "decay is an exception");
static_assert(!std::is_base_of<SatelliteException, DecayedException>::value, "decay is not a satellite error");

namespace {

// Puts the right checksum digit into column 69.
std::string withChecksum(std::string line) {
    // Resizing to 69 characters pads short literals with spaces and cuts longer ones, so index 68
    // always exists before the digit is written there.
    line.resize(69, ' ');
    // The digit is computed from the line as it is at this point. A corrupted line passed through
    // here gets a matching digit again, so tests that want only a bad digit edit index 68 after
    // calling this.
    line[68] = static_cast<char>('0' + TleRecord::checksum(line));
    return line;
}

// Each constant is built once at static initialisation with a valid digit. Tests copy and corrupt
// these copies, never the constants.
const std::string kIss1 = withChecksum("1 25544U 98067A   26349.50000000  .00016717  00000-0  10270-3 0  900");
const std::string kIss2 = withChecksum("2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537");
// A Molniya orbit: deep space with the half-day resonance.
const std::string kMolniya1 = withChecksum("1 08195U 75081A   26349.33215444  .00000099  00000-0  11873-3 0  813");
const std::string kMolniya2 = withChecksum("2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656");
// A geostationary orbit: deep space with the one-day resonance.
const std::string kGeo1 = withChecksum("1 24208U 96044A   26349.04061740 -.00000094  00000-0  10000-3 0  160");
const std::string kGeo2 = withChecksum("2 24208   3.8536  80.0121 0026640 311.0977  48.3000  1.00778054 3611");

// Converts radians to degrees so results can be compared with reference values given in degrees;
// for example M_PI / 2 gives 90.
double deg(double rad) { return rad * 180.0 / M_PI; }

}  // namespace

TEST(TleParsing, ReadsTheFieldsOfAValidSet) {
    const TleRecord t("ISS (ZARYA)  ", kIss1 + "  \r\n", kIss2);
    EXPECT_EQ(t.name(), "ISS (ZARYA)");
    EXPECT_EQ(t.noradNumber(), 25544u);
    EXPECT_EQ(t.internationalDesignator(), "98067A");
    EXPECT_EQ(t.epochYear(), 2026);
    // The epoch field 26349.50000000 splits into the two-digit year 26, read as 2026, and day
    // 349.5 of that year.
    EXPECT_DOUBLE_EQ(t.epochDayOfYear(), 349.5);
    // Tracing day 349.5 of 2026, a non-leap year: 334 days run through November, so day 349 is
    // December 15, and the .5 is 12:00.
    const DateTimeFields f = ticksToFields(t.epoch());
    EXPECT_EQ(f.year, 2026);
    EXPECT_EQ(f.month, 12);
    EXPECT_EQ(f.day, 15);
    EXPECT_EQ(f.hour, 12);
    // The field 10270-3 is a mantissa with an implied leading decimal point and an exponent of -3,
    // giving 0.10270e-3.
    EXPECT_DOUBLE_EQ(t.bstar(), 0.10270e-3);
    // The eccentricity field 0006703 also carries an implied leading decimal point, giving
    // 0.0006703.
    EXPECT_DOUBLE_EQ(t.eccentricity(), 0.0006703);
    EXPECT_DOUBLE_EQ(t.inclination(), 51.6416);
    EXPECT_DOUBLE_EQ(t.meanMotion(), 15.72125391);
    // The revolution number 56353 follows the mean motion with no space in "15.72125391563537".
    // That literal is exactly 69 characters long, so its last digit lands in column 69 and is
    // replaced by the computed checksum.
    EXPECT_EQ(t.revolutionNumber(), 56353);
    EXPECT_EQ(t.line1(), kIss1);
}

TEST(TleParsing, RejectsMalformedSets) {
    std::string badDigit = kIss2;
    // Adding 1 modulo 10 always yields a different digit; for example, a correct digit of 9
    // becomes 0.
    badDigit[68] = static_cast<char>('0' + (TleRecord::checksum(kIss2) + 1) % 10);
    std::string letterInField = kIss2;
    letterInField[10] = 'x';
    std::string swapped = kIss1;
    swapped[0] = '2';
    std::string otherNumber = kIss2;
    otherNumber[6] = '5';
    const struct {
        const char* what;
        std::string l1, l2;
    } cases[] = {
        {"empty lines", "", ""},
        {"short line 1", kIss1.substr(0, 60), kIss2},
        {"short line 2", kIss1, kIss2.substr(0, 68)},
        {"wrong checksum", kIss1, badDigit},
        {"letter in the inclination", kIss1, withChecksum(letterInField)},
        {"lines swapped", kIss2, kIss1},
        {"wrong line number", withChecksum(swapped), kIss2},
        {"catalogue numbers differ", kIss1, withChecksum(otherNumber)},
        {"inclination beyond 180", kIss1, withChecksum("2 25544 181.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537")},
        {"epoch day 0", withChecksum("1 25544U 98067A   26000.50000000  .00016717  00000-0  10270-3 0  900"), kIss2},
        {"control character", kIss1, std::string(kIss2).replace(30, 1, "\x01")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name "x" is acceptable, so only the lines can cause the failure, and it must be
        // TleException in particular. SCOPED_TRACE labels which case failed.
        EXPECT_THROW(TleRecord("x", c.l1, c.l2), TleException);
    }
}

TEST(DateTimes, CalendarJulianAndSiderealTime) {
    DateTimeTicks t = 0;
    // ticksFromFields reports success through its bool result and writes the ticks through the
    // pointer. The fields are year, month, day, hour, minute, second and microsecond, matching how
    // the checks below read them.
    ASSERT_TRUE(ticksFromFields(DateTimeFields{1970, 1, 1, 0, 0, 0, 0}, &t));
    EXPECT_EQ(t, kUnixEpochTicks);
    // This is the last microsecond of a leap day. Every field must survive the round trip, and day
    // 60 follows from January's 31 days plus 29.
    ASSERT_TRUE(ticksFromFields(DateTimeFields{2024, 2, 29, 23, 59, 59, 999999}, &t));
    const DateTimeFields f = ticksToFields(t);
    EXPECT_EQ(f.year, 2024);
    EXPECT_EQ(f.month, 2);
    EXPECT_EQ(f.day, 29);
    EXPECT_EQ(f.second, 59);
    EXPECT_EQ(f.microsecond, 999999);
    EXPECT_EQ(ticksDayOfYear(t), 60);
    // 2023 is not a leap year, so February 29 is refused. Year 10000 is refused as out of range.
    EXPECT_FALSE(ticksFromFields(DateTimeFields{2023, 2, 29, 0, 0, 0, 0}, &t));
    EXPECT_FALSE(ticksFromFields(DateTimeFields{10000, 1, 1, 0, 0, 0, 0}, &t));

    DateTimeTicks j2000 = 0;
    ASSERT_TRUE(ticksFromFields(DateTimeFields{2000, 1, 1, 12, 0, 0, 0}, &j2000));
    // 2000-01-01 12:00 gives Julian date 2451545.0 exactly, and ticksFromJulian must map it back
    // to the very same tick.
    EXPECT_DOUBLE_EQ(ticksToJulian(j2000), 2451545.0);
    DateTimeTicks back = 0;
    ASSERT_TRUE(ticksFromJulian(2451545.0, &back));
    EXPECT_EQ(back, j2000);
    // GMST at J2000: 280.46061837 degrees.
    EXPECT_NEAR(deg(greenwichSiderealTime(j2000)), 280.46061837, 1e-6);
    // Ticks are microseconds here: 60 seconds gives 60000000 below. So 1500 ticks after the Unix
    // epoch are 1.5 milliseconds.
    EXPECT_NEAR(ticksToUnixMillis(kUnixEpochTicks + 1500), 1.5, 1e-12);

    const int64_t now = ticksNow();
    // The two clocks are read one after the other. nowMs times 1000 gives microseconds, and the
    // allowed gap of 2000000 ticks is two seconds.
    EXPECT_LE(std::llabs(now - (nowMs() * 1000 + kUnixEpochTicks)), 2000000);
    // A whole-second time must be an exact multiple of kTicksPerSecond.
    EXPECT_EQ(ticksNowWholeSeconds() % kTicksPerSecond, 0);
}

TEST(DateTimes, OffsetsThatLeaveTheRangeAreRefused) {
    // The output starts at 42 so each refused addition can be checked to leave it untouched.
    DateTimeTicks out = 42;
    // 4e11 seconds is about 12700 years after 1970, past year 9999, which the calendar test above
    // already refuses. -1e12 seconds is about 31700 years before 1970.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e300, -1e300, 4e11, -1e12};
    for (double s : bad) {
        EXPECT_FALSE(ticksAddSeconds(kUnixEpochTicks, s, &out)) << s;
        EXPECT_EQ(out, 42);
    }
    // The largest tick plus one second must be refused rather than wrap around.
    EXPECT_FALSE(ticksAddSeconds(std::numeric_limits<DateTimeTicks>::max(), 1.0, &out));
    // One second past kTicksEnd - 1 is refused, so no result may reach kTicksEnd.
    EXPECT_FALSE(ticksAddSeconds(kTicksEnd - 1, 1.0, &out));
    // 60.0000009 seconds is 60000000.9 ticks. The result 60000000 shows that the part below one
    // tick is dropped, not rounded up.
    ASSERT_TRUE(ticksAddSeconds(kUnixEpochTicks, 60.0000009, &out));
    EXPECT_EQ(out, kUnixEpochTicks + 60000000);
    ASSERT_TRUE(ticksAddSeconds(kUnixEpochTicks, -1.5, &out));
    EXPECT_EQ(out, kUnixEpochTicks - 1500000);
}

TEST(Propagation, BadTimesFailWithTheSatelliteErrorAndNeverHang) {
    // The three sets cover near-earth, half-day resonance and one-day resonance propagation.
    const PropagatorRecord near(TleRecord("iss", kIss1, kIss2));
    const PropagatorRecord resonant(TleRecord("molniya", kMolniya1, kMolniya2));
    const PropagatorRecord geo(TleRecord("geo", kGeo1, kGeo2));
    withinDeadline(20, "propagation at extreme times", [&] {
        for (const PropagatorRecord* p : {&near, &resonant, &geo}) {
            const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), 1e300, -2e8};
            // findPosition with a double takes minutes since the epoch. -2e8 minutes is about 380
            // years before the epoch, so each value here must raise SatelliteException.
            for (double m : bad) EXPECT_THROW(p->findPosition(m), SatelliteException) << m;
            // The farthest accepted time integrates the resonance from the
            // epoch in bounded time; the answer may be any error or a value.
            try {
                p->findPosition(PropagatorRecord::kMaxMinutesFromEpoch);
            } catch (const std::exception&) {
            }
        }
        // Date-times at the ends of the range.
        try {
            // Tick 0 lies far before the epoch. Either outcome is accepted; only returning
            // matters.
            near.findPosition(static_cast<DateTimeTicks>(0));
        } catch (const std::exception&) {
        }
        EXPECT_THROW(geo.findPosition(kTicksEnd - 1), SatelliteException);
        // The extreme integer ticks must be refused. Converting them to minutes from the epoch
        // must not silently overflow into a usable time.
        EXPECT_THROW(near.findPosition(std::numeric_limits<DateTimeTicks>::min()), SatelliteException);
        EXPECT_THROW(near.findPosition(std::numeric_limits<DateTimeTicks>::max()), SatelliteException);
    });
}

TEST(Propagation, DecayIsReportedAtTheFailingTime) {
    // Perigee 51 km below the surface, at perigee at the epoch.
    const std::string l1 = withChecksum("1 28872U 05037B   26349.50000000  .25992681  00000-0  24476-3 0  153");
    const std::string l2 = withChecksum("2 28872  96.4736 157.9986 0303955 244.0492   0.0000 16.46015938 1070");
    const TleRecord tle("minotaur", l1, l2);
    // Construction does not reject the set; decay surfaces only when a position is asked for.
    const PropagatorRecord p(tle);  // a decayed set still builds
    try {
        // Asking at the epoch means 0 minutes, so the exception must carry exactly 0.0, and exact
        // equality is sound for that value.
        p.findPosition(tle.epoch());
        FAIL() << "no decay reported";
    } catch (const DecayedException& e) {
        EXPECT_EQ(e.minutesSinceEpoch(), 0.0);
        EXPECT_STRNE(e.what(), "");
    }
}

TEST(EarthFrame, GroundPointsRoundTrip) {
    // A fixed instant 1797000000 seconds after 1970 makes the sidereal angle, and so every
    // conversion below, repeatable.
    const DateTimeTicks t = kUnixEpochTicks + 1797000000LL * kTicksPerSecond;
    // Points are given as latitude and longitude in radians with altitude in kilometres: the
    // equator, two mid-latitudes, the north pole, and a point just off the south pole at 35786 km.
    const GeodeticRecord points[] = {{0, 0, 0}, {0.9, -2.5, 0.3}, {-1.2, 3.1, 400.0}, {M_PI / 2, 0, 10.0},
                                     {-M_PI / 2 + 1e-9, 1.0, 35786.0}};
    for (const GeodeticRecord& g : points) {
        const GeodeticRecord back = geodeticFromEci(eciFromGeodetic(t, g));
        EXPECT_NEAR(back.latitude, g.latitude, 1e-9);
        // Longitude is checked only when the absolute latitude is below 1.5 radians. At the poles
        // longitude is undefined, so the two polar points skip this check.
        if (std::fabs(g.latitude) < 1.5) EXPECT_NEAR(back.longitude, g.longitude, 1e-9);
        // The altitude tolerance of 1e-6 km is one millimetre.
        EXPECT_NEAR(back.altitude, g.altitude, 1e-6);
    }
    // The equator at the prime meridian lies one earth radius out along the
    // direction of the sidereal time.
    const EciRecord e = eciFromGeodetic(t, GeodeticRecord(0, 0, 0));
    EXPECT_NEAR(e.position.magnitude(), kEarthRadiusKm, 1e-9);
    // std::remainder maps the sidereal angle into [-pi, pi], the same range atan2 returns, so an
    // angle near 2 pi still compares correctly.
    EXPECT_NEAR(std::atan2(e.position.y, e.position.x), std::remainder(greenwichSiderealTime(t), 2 * M_PI), 1e-12);
    // A ground point at the equator moves with the earth's rotation, so its inertial speed is the
    // radius times the rotation rate.
    EXPECT_NEAR(e.velocity.magnitude(), kEarthRadiusKm * kEarthRotationRadPerSec, 1e-9);
}

// Ground points and look angles of near-earth and deep-space sets against
// skyfield. The kit takes UTC for UT1 and rotates its inertial frame by the
// mean sidereal time onto the WGS-72 ellipsoid; skyfield uses the full earth
// orientation on WGS-84, so the two agree to a few hundred metres.
TEST(EarthFrame, GroundPointsAndLookAnglesMatchSkyfield) {
    // Observer latitude and longitude are in degrees and altitude in metres, the form written to
    // the skyfield script.
    const struct {
        const char* what;
        std::string l1, l2;
        double lat, lon, altM;
    } cases[] = {
        {"near earth", kIss1, kIss2, 52.0, 5.0, 30.0},
        {"half-day resonance", kMolniya1, kMolniya2, -33.9, 151.2, 50.0},
        {"one-day resonance", kGeo1, kGeo2, 40.0, -105.0, 1600.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TleRecord tle("x", c.l1, c.l2);
        const PropagatorRecord p(tle);
        // ObserverRecord takes radians and kilometres, hence the conversions.
        const ObserverRecord obs(GeodeticRecord(c.lat * M_PI / 180.0, c.lon * M_PI / 180.0, c.altM / 1000.0));
        std::vector<DateTimeTicks> times;
        std::ostringstream input;
        // The script reads the two lines, then the observer on one line, then one Unix time in
        // seconds per line.
        input << c.l1 << "\n" << c.l2 << "\n" << c.lat << " " << c.lon << " " << c.altM << "\n";
        for (int k = 0; k < 24; ++k) {
            // There are 24 samples, 37 minutes apart, so they span 23 × 37 = 851 minutes from the
            // epoch.
            const DateTimeTicks t = tle.epoch() + static_cast<DateTimeTicks>(k) * 37 * kTicksPerMinute;
            times.push_back(t);
            char buf[64];
            // Ticks since the Unix epoch divided by 1e6 give seconds, and six decimals keep every
            // microsecond.
            std::snprintf(buf, sizeof buf, "%.6f\n", static_cast<double>(t - kUnixEpochTicks) / 1e6);
            input << buf;
        }
        TempDir dir;
        const std::string in = dir.path() + "/in.txt";
        {
            // The inner scope closes the stream, so the file is complete before python reads it.
            std::ofstream f(in);
            f << input.str();
        }
        const std::string cmd = std::string("/usr/bin/python3 ") + ORV_TEST_TOOLS_DIR + "/skyfield_ref.py < " + in;
        FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        // A nonzero exit from the script stops this case before any line is parsed.
        ASSERT_EQ(pclose(pipe), 0) << "skyfield probe failed";
        std::istringstream lines(out);
        for (DateTimeTicks t : times) {
            double lat, lon, alt, az, el, range, rate;
            // Each output line must hold seven numbers in this order. A short output fails the
            // case instead of comparing against stale values.
            ASSERT_TRUE(lines >> lat >> lon >> alt >> az >> el >> range >> rate);
            const EciRecord e = p.findPosition(t);
            const GeodeticRecord g = geodeticFromEci(e);
            const LookAngleRecord look = obs.lookAngle(e);
            // 0.01 degree of latitude or longitude is about a kilometre.
            EXPECT_NEAR(deg(g.latitude), lat, 0.01);
            // std::remainder wraps the difference into [-180, 180], so 179.99 against -179.99
            // counts as 0.02. Dividing by the cosine of the latitude keeps the limit near a
            // kilometre east-west; the 0.05 floor caps it at 0.2 degrees near the poles.
            EXPECT_NEAR(std::remainder(deg(g.longitude) - lon, 360.0), 0.0, 0.01 / std::max(0.05, std::cos(g.latitude)));
            EXPECT_NEAR(g.altitude, alt, 0.5);
            EXPECT_NEAR(range, look.range, 0.5);
            EXPECT_NEAR(deg(look.elevation), el, 0.01);
            // Azimuth swings quickly near the zenith, so it is compared only below 85 degrees of
            // elevation.
            if (std::fabs(el) < 85.0) EXPECT_NEAR(std::remainder(deg(look.azimuth) - az, 360.0), 0.0, 0.02);
            EXPECT_NEAR(look.rangeRate, rate, 1e-3);
        }
    }
}
