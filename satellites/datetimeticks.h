// Date-times of the orbit kit: a signed 64-bit count of microseconds since
// 0001-01-01 00:00:00 UTC (proleptic Gregorian calendar, no leap seconds).
#pragma once
#include <cstdint>

using DateTimeTicks = int64_t;

constexpr DateTimeTicks kTicksPerSecond = 1000000;
constexpr DateTimeTicks kTicksPerMinute = 60 * kTicksPerSecond;
constexpr DateTimeTicks kTicksPerDay = 86400 * kTicksPerSecond;
// Ticks of 1970-01-01 00:00:00 UTC.
constexpr DateTimeTicks kUnixEpochTicks = 62135596800000000LL;
// Ticks of 10000-01-01 00:00:00: the first date-time past the range.
constexpr DateTimeTicks kTicksEnd = 315537897600000000LL;

// The real-time clock (CLOCK_REALTIME): seconds x 1e6 + nanoseconds / 1000.
DateTimeTicks ticksNow();
// The real-time clock's whole seconds (nanoseconds dropped).
DateTimeTicks ticksNowWholeSeconds();

// Calendar fields of a date-time (UTC).
struct DateTimeFields {
    int year;
    int month;        // 1..12
    int day;          // 1..31
    int hour;         // 0..23
    int minute;       // 0..59
    int second;       // 0..59
    int microsecond;  // 0..999999
};

// Fields of t; t outside [0, kTicksEnd) is clamped into the range first.
DateTimeFields ticksToFields(DateTimeTicks t);
// The date-time of the fields; false (and *out untouched) when a field is out
// of its range or the year outside 1..9999.
bool ticksFromFields(const DateTimeFields& f, DateTimeTicks* out);

// Day of the year (1 = 1 January) of t.
int ticksDayOfYear(DateTimeTicks t);

// Julian date (UTC) of t, and the date-time of a Julian date (false when the
// date is not finite or lies outside the range).
double ticksToJulian(DateTimeTicks t);
bool ticksFromJulian(double jd, DateTimeTicks* out);

// base + trunc(seconds x 1e6) microseconds; false (and *out untouched) when
// seconds is not finite or the sum leaves the date-time range.
bool ticksAddSeconds(DateTimeTicks base, double seconds, DateTimeTicks* out);

// Unix milliseconds of t, with their fraction.
double ticksToUnixMillis(DateTimeTicks t);

// Greenwich mean sidereal time of t (radians, 0..2pi), the IAU 1982 model
// that relates the propagator's inertial frame to the rotating earth.
double greenwichSiderealTime(DateTimeTicks t);
