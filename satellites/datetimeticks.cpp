/*
 * Converts the microsecond date-time count to and from the real-time clock, calendar fields,
 * Julian dates, Unix milliseconds and sidereal angle. Calendar work uses a day count from
 * 0001-01-01 that daysFromCivil and civilFromDays map to and from year, month and day. Every
 * conversion first splits ticks into whole days and the rest. Conversions that take outside values
 * validate them and return false without writing out. ticksToFields clamps into range instead.
 */
#include "satellites/datetimeticks.h"

#include <cmath>
#include <ctime>

namespace {

// Days from 0001-01-01 to y-m-d of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years are shifted to start on 1 March, so a leap day falls last in its year. The 400-year
    // eras of 146097 days then repeat exactly. Example: 0001-01-01 gives y 0, era 0, doy 306, doe
    // 306, so the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // era * 146097 + doe counts from 0000-03-01; 0001-01-01 is day 306 of it.
    return era * 146097 + doe - 306;
}

// The inverse of daysFromCivil. Example: z 0 becomes 306, giving yoe 0, doy 306, mp 10, so d is 1,
// m is 1 and the year is 0 + 1 = 1.
void civilFromDays(int64_t z, int* year, int* month, int* day) {
    z += 306;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(y + (m <= 2));
    *month = m;
    *day = d;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Julian date of 0001-01-01 00:00 and the ticks of 2000-01-01 12:00 (J2000).
constexpr double kJulianOfOrigin = 1721425.5;
constexpr DateTimeTicks kJ2000Ticks = kUnixEpochTicks + 946728000LL * kTicksPerSecond;

}  // namespace

DateTimeTicks ticksNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<DateTimeTicks>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 1000 + kUnixEpochTicks;
}

DateTimeTicks ticksNowWholeSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<DateTimeTicks>(ts.tv_sec) * kTicksPerSecond + kUnixEpochTicks;
}

DateTimeFields ticksToFields(DateTimeTicks t) {
    // Clamping keeps civilFromDays within years 1..9999, so the int fields cannot overflow.
    if (t < 0) t = 0;
    if (t >= kTicksEnd) t = kTicksEnd - 1;
    DateTimeFields f;
    const int64_t days = t / kTicksPerDay;
    int64_t rest = t % kTicksPerDay;
    civilFromDays(days, &f.year, &f.month, &f.day);
    f.hour = static_cast<int>(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    f.minute = static_cast<int>(rest / kTicksPerMinute);
    rest %= kTicksPerMinute;
    f.second = static_cast<int>(rest / kTicksPerSecond);
    f.microsecond = static_cast<int>(rest % kTicksPerSecond);
    return f;
}

bool ticksFromFields(const DateTimeFields& f, DateTimeTicks* out) {
    if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12) return false;
    // daysInMonth rejects 29 February in years like 1900 but accepts it in 2000.
    if (f.day < 1 || f.day > daysInMonth(f.year, f.month)) return false;
    if (f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59) return false;
    if (f.microsecond < 0 || f.microsecond > 999999) return false;
    *out = daysFromCivil(f.year, f.month, f.day) * kTicksPerDay + f.hour * 3600 * kTicksPerSecond +
           f.minute * kTicksPerMinute + f.second * kTicksPerSecond + f.microsecond;
    return true;
}

int ticksDayOfYear(DateTimeTicks t) {
    const DateTimeFields f = ticksToFields(t);
    // Day-count difference plus one. Example: 1 March 2024 gives 31 + 29 + 1 = 61.
    return static_cast<int>(daysFromCivil(f.year, f.month, f.day) - daysFromCivil(f.year, 1, 1)) + 1;
}

double ticksToJulian(DateTimeTicks t) {
    // Whole days and the fraction are converted separately, so the large count keeps full
    // precision. Example: t 0 gives 1721425.5, and t of half a day gives 1721426.0.
    return kJulianOfOrigin + static_cast<double>(t / kTicksPerDay) +
           static_cast<double>(t % kTicksPerDay) / static_cast<double>(kTicksPerDay);
}

bool ticksFromJulian(double jd, DateTimeTicks* out) {
    if (!std::isfinite(jd)) return false;
    const double days = jd - kJulianOfOrigin;
    // The range check keeps the cast to DateTimeTicks from overflowing. The fraction is rounded to
    // the nearest microsecond.
    if (days < 0.0 || days >= static_cast<double>(kTicksEnd / kTicksPerDay)) return false;
    const double whole = std::floor(days);
    *out = static_cast<DateTimeTicks>(whole) * kTicksPerDay +
           static_cast<DateTimeTicks>(std::llround((days - whole) * static_cast<double>(kTicksPerDay)));
    return true;
}

bool ticksAddSeconds(DateTimeTicks base, double seconds, DateTimeTicks* out) {
    if (!std::isfinite(seconds)) return false;
    // trunc rounds toward zero. Example: 1.5e-6 s adds 1 µs, and -1.5e-6 s subtracts 1.
    const double us = std::trunc(seconds * 1e6);
    // The range of date-times spans less than 2^59 microseconds.
    if (std::fabs(us) > static_cast<double>(kTicksEnd)) return false;
    DateTimeTicks sum = 0;
    // The bound above keeps the cast in range. The builtin then catches base plus us wrapping past
    // int64.
    if (__builtin_add_overflow(base, static_cast<DateTimeTicks>(us), &sum)) return false;
    if (sum < 0 || sum >= kTicksEnd) return false;
    *out = sum;
    return true;
}

double ticksToUnixMillis(DateTimeTicks t) { return static_cast<double>(t - kUnixEpochTicks) / 1000.0; }

double greenwichSiderealTime(DateTimeTicks t) {
    const double twoPi = 2.0 * M_PI;
    const DateTimeTicks d = t - kJ2000Ticks;
    const double tut1 = (static_cast<double>(d / kTicksPerDay) +
                         static_cast<double>(d % kTicksPerDay) / static_cast<double>(kTicksPerDay)) /
                        36525.0;
    // tut1 is Julian centuries since J2000. 876600 × 3600 is 36525 days of 86400 s, so this term
    // carries one full turn per day.
    double temp = -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 +
                  (876600.0 * 3600.0 + 8640184.812866) * tut1 + 67310.54841;  // seconds
    // Dividing by 240 turns seconds of time into degrees (86400 s per 360°), then into radians.
    // fmod can return a negative value, so 2π is added back.
    temp = std::fmod(temp * (M_PI / 180.0) / 240.0, twoPi);
    if (temp < 0.0) temp += twoPi;
    return temp;
}
