#include "satellites/passprediction.h"

#include <cmath>
#include <cstdio>

namespace passes {

namespace {

constexpr double kSpeedOfLight = 299792458.0;
constexpr double kPi = 3.141592653589793;
// The skip after every set: a satellite is not seen again within 30 minutes.
constexpr int64_t kAfterPass = 1800LL * kTicksPerSecond;

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
// The microseconds of a count of seconds, truncated towards zero.
int64_t micros(double seconds) { return static_cast<int64_t>(std::trunc(seconds * 1000000.0)); }

}  // namespace

std::vector<PassRecord> predictPasses(const ElevationAt& elevation, int64_t start, int64_t end, int stepSeconds) {
    std::vector<PassRecord> out;
    if (stepSeconds <= 0) return out;
    const int64_t step = static_cast<int64_t>(stepSeconds) * kTicksPerSecond;
    int64_t t = start;
    int64_t prev = start;
    int64_t aos = start;
    bool inPass = false;
    while (t < end) {
        const double e = elevation(t);
        if (inPass && e < 0) {
            const int64_t los = refineCrossing(elevation, prev, t, false);
            out.push_back(PassRecord{aos, los, maxElevation(elevation, aos, los)});
            inPass = false;
            prev = t;
            t += kAfterPass;
        } else {
            if (!inPass && e > 0) {
                inPass = true;
                aos = t == start ? start : refineCrossing(elevation, prev, t, true);
            }
            prev = t;
            t += step;
        }
        if (t > end) t = end;
    }
    if (inPass) out.push_back(PassRecord{aos, end, maxElevation(elevation, aos, end)});
    return out;
}

int64_t refineCrossing(const ElevationAt& elevation, int64_t a, int64_t b, bool rising) {
    int64_t t = a;
    for (int round = 0; round < 16; ++round) {
        const int64_t mid = a + micros(static_cast<double>(b - a) / 1000000.0 * 0.5);
        const bool above = elevation(mid) > 0;
        if (above == rising)
            b = mid;
        else
            a = mid;
        t = mid;
        if (b - a < kTicksPerSecond) {
            const int64_t whole = floorDiv(mid, kTicksPerSecond) * kTicksPerSecond;
            t = rising ? whole + kTicksPerSecond : whole - kTicksPerSecond;
            break;
        }
    }
    for (int i = 0; i < 6; ++i) {
        if (!(elevation(t) > 0)) break;
        t += rising ? -kTicksPerSecond : kTicksPerSecond;
    }
    return t;
}

double maxElevation(const ElevationAt& elevation, int64_t from, int64_t to) {
    // A window of no length (or a reversed one) has one point: its start.
    if (to <= from) return elevation(from);
    int64_t t = from;
    int64_t end = to;
    double step = static_cast<double>(to - from) / 1000000.0 / 9.0;
    for (;;) {
        double best = -99999999999999.0;
        int64_t endedAt = t;
        if (t < end) {
            for (;;) {
                const double e = elevation(t);
                if (e <= best) {
                    endedAt = t;
                    break;
                }
                best = e;
                const int64_t inc = micros(step);
                if (t + inc >= end) {
                    endedAt = end;
                    break;
                }
                t += inc;
            }
        }
        end = endedAt;
        const int64_t d = micros(step * -2.0);
        t = end + d;
        step = static_cast<double>(-d) / 1000000.0 / 9.0;
        if (!(step > 1.0)) return best;
    }
}

std::vector<PassEvent> passDetails(const ViewAt& view, int64_t start, int64_t end) {
    std::vector<PassEvent> out;
    if (end <= start) return out;
    double step = static_cast<double>(end - start) / 1000000.0;
    while (step > 2.0) step *= 0.5;
    const int64_t inc = micros(step);
    if (inc <= 0) return out;
    double rPrev = 1000.0 * view(start).distanceKm;
    int64_t t = start + inc;
    double dt = step * 0.5;
    while (t < end) {
        const ViewSample v = view(t);
        const double r = 1000.0 * v.distanceKm;
        const double doppler = -((r - rPrev) / step) * 1000000000.0 / kSpeedOfLight;
        out.push_back(PassEvent{start + micros(dt), dt, doppler, v.azimuth * 180.0 / kPi, v.elevation * 180.0 / kPi,
                                v.rangeKm * 1000.0});
        dt += step;
        t += inc;
        rPrev = r;
    }
    return out;
}

std::string utcText(int64_t ticks) {
    const DateTimeFields f = ticksToFields(ticks);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d UTC", f.day, f.month, f.year, f.hour, f.minute,
                  f.second);
    return buf;
}

double rounded(double x) { return std::trunc(x * 1000.0) / 1000.0; }

}  // namespace passes
