#include "satellites/passprediction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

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

// The top of a pass is sampled at most 60 s apart, and with at most 4096
// samples (a satellite that stays up for weeks), then refined to 0.01 s.
constexpr double kMaxTopStep = 60.0 * kTicksPerSecond;
constexpr double kMaxTopSamples = 4096.0;
constexpr double kTopTolerance = 0.01 * kTicksPerSecond;

struct Peak {
    int64_t when;
    double elevation;
};

// The highest point of the curve between a and b, where it has one top (or
// rises or falls throughout): a golden-section search down to 0.01 s.
Peak peakBetween(const ElevationAt& elevation, int64_t a, int64_t b) {
    const double g = 0.6180339887498949;
    double lo = 0.0, hi = static_cast<double>(b - a);
    auto f = [&](double x) { return elevation(a + static_cast<int64_t>(std::llround(x))); };
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
    double f1 = f(x1), f2 = f(x2);
    Peak best{a + static_cast<int64_t>(std::llround(x1)), f1};
    while (hi - lo > kTopTolerance) {
        if (f1 >= f2) {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - g * (hi - lo);
            f1 = f(x1);
        } else {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + g * (hi - lo);
            f2 = f(x2);
        }
        if (f1 > best.elevation) best = Peak{a + static_cast<int64_t>(std::llround(x1)), f1};
        if (f2 > best.elevation) best = Peak{a + static_cast<int64_t>(std::llround(x2)), f2};
    }
    return best;
}

// Whether the elevation grows in the second after t (e: the elevation at t).
bool risesAfter(const ElevationAt& elevation, int64_t t, double e) { return elevation(t + kTicksPerSecond) > e; }

// A pass between two samples below the horizon whose curve tops out between
// them: found when that top lies above the horizon.
bool shortPass(const ElevationAt& elevation, int64_t a, int64_t b, PassRecord* out) {
    const Peak top = peakBetween(elevation, a, b);
    if (!(top.elevation > 0)) return false;
    const int64_t aos = refineCrossing(elevation, a, top.when, true);
    const int64_t los = refineCrossing(elevation, top.when, b, false);
    *out = PassRecord{aos, los, maxElevation(elevation, aos, los)};
    return true;
}

}  // namespace

std::vector<PassRecord> predictPasses(const ElevationAt& elevation, int64_t start, int64_t end, int stepSeconds) {
    std::vector<PassRecord> out;
    if (stepSeconds <= 0) return out;
    const int64_t step = static_cast<int64_t>(stepSeconds) * kTicksPerSecond;
    int64_t t = start;
    int64_t prev = start;
    int64_t aos = start;
    bool inPass = false;
    // The last sample below the horizon and whether the elevation rises
    // there: a rising sample followed by a falling one straddles a top that
    // may reach above the horizon between them (a pass shorter than a step).
    bool haveLow = false;
    int64_t lowAt = start;
    bool lowRising = false;
    while (t < end) {
        const double e = elevation(t);
        if (inPass && e < 0) {
            const int64_t los = refineCrossing(elevation, prev, t, false);
            out.push_back(PassRecord{aos, los, maxElevation(elevation, aos, los)});
            inPass = false;
            haveLow = false;
            prev = t;
            t += kAfterPass;
        } else {
            if (!inPass && e > 0) {
                inPass = true;
                aos = t == start ? start : refineCrossing(elevation, prev, t, true);
            } else if (!inPass) {
                const bool rising = risesAfter(elevation, t, e);
                if (haveLow && lowRising && !rising) {
                    PassRecord p;
                    if (shortPass(elevation, lowAt, std::min(end, t + kTicksPerSecond), &p)) {
                        out.push_back(p);
                        haveLow = false;
                        prev = t;
                        t += kAfterPass;
                        if (t > end) t = end;
                        continue;
                    }
                }
                haveLow = true;
                lowAt = t;
                lowRising = rising;
            }
            prev = t;
            t += step;
        }
        if (t > end) t = end;
    }
    if (inPass) {
        out.push_back(PassRecord{aos, end, maxElevation(elevation, aos, end)});
    } else if (haveLow && lowRising) {
        // The last step before the end holds no sample: a pass may rise in
        // it (and end there, or be under way at the end).
        const double e = elevation(end);
        PassRecord p;
        if (e > 0) {
            const int64_t rise = refineCrossing(elevation, lowAt, end, true);
            out.push_back(PassRecord{rise, end, maxElevation(elevation, rise, end)});
        } else if (shortPass(elevation, lowAt, end, &p)) {
            out.push_back(p);
        }
    }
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
            // A set less than two seconds after the rise: the second before
            // would lie before the pass, from where no step leads to the set.
            if (!rising) t = std::max(t, floorDiv(a, kTicksPerSecond) * kTicksPerSecond);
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
    // Samples close enough that every top of the curve lies between the
    // neighbours of a sample at least as high as they are; each such sample
    // is refined, the highest top wins.
    const double span = static_cast<double>(to - from);
    const double h = std::max(std::min(span / 64.0, kMaxTopStep), span / kMaxTopSamples);
    const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(span / h)));
    auto at = [&](int64_t i) { return i >= n ? to : from + static_cast<int64_t>(std::llround(span * i / n)); };
    double best = -std::numeric_limits<double>::infinity();
    double before = -std::numeric_limits<double>::infinity();
    double here = elevation(from);
    for (int64_t i = 0; i <= n; ++i) {
        const double after = i < n ? elevation(at(i + 1)) : -std::numeric_limits<double>::infinity();
        if (here > best) best = here;
        if (here >= before && here >= after) {
            const Peak p = peakBetween(elevation, at(i > 0 ? i - 1 : 0), at(i + 1));
            if (p.elevation > best) best = p.elevation;
        }
        before = here;
        here = after;
    }
    return best;
}

std::vector<PassEvent> passDetails(const ViewAt& view, int64_t start, int64_t end) {
    std::vector<PassEvent> out;
    if (end <= start) return out;
    double step = static_cast<double>(end - start) / 1000000.0;
    while (step > 2.0) step *= 0.5;
    const int64_t inc = micros(step);
    if (inc <= 0) return out;
    int64_t t = start + inc;
    double dt = step * 0.5;
    while (t < end) {
        const ViewSample v = view(t);
        // The shift at the event's time, from the range rate of an observer
        // that turns with the earth.
        const int64_t when = start + micros(dt);
        const double doppler = dopplerShift(view(when).rangeRateKmPerS, 1e9);
        out.push_back(PassEvent{when, dt, doppler, v.azimuth * 180.0 / kPi, v.elevation * 180.0 / kPi,
                                v.rangeKm * 1000.0});
        dt += step;
        t += inc;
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

double dopplerShift(double rangeRateKmPerS, double carrierHz) {
    return -rangeRateKmPerS * 1000.0 * carrierHz / kSpeedOfLight;
}

double rounded(double x) { return std::trunc(x * 1000.0) / 1000.0; }

}  // namespace passes
