// Pass prediction over a satellite's elevation curve: the passes above the
// horizon in a time window (rise, set, maximum elevation), the refinement of
// a horizon crossing to the whole second, the top of a pass, and a fine
// sampling of a window with angles, range and Doppler shift.
//
// Times are date-time ticks (satellites/datetimeticks.h). The
// functions take the satellite's view from the observer as a callable, so the
// same search runs over any propagator; an exception the callable throws (a
// propagation error) leaves the search unchanged towards the caller.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "satellites/datetimeticks.h"

namespace passes {

// One pass: rise and set times, and the highest elevation between (radians).
struct PassRecord {
    int64_t aos;
    int64_t los;
    double maxElevation;
};

// One sample of a window. `when` and `dt` name the middle of the interval
// over which the Doppler shift was measured, half a step before the sample
// time of the angles and the range.
struct PassEvent {
    int64_t when;
    double dt;         // seconds from the window start
    double doppler;    // Hz for a 1 GHz carrier
    double azimuth;    // degrees
    double elevation;  // degrees
    double range;      // metres
};

// The elevation (radians) of the satellite seen from the observer at a time.
using ElevationAt = std::function<double(int64_t ticks)>;

// What the fine sampling needs of one time: the look angle of the
// satellite from the observer (who turns with the earth) at that time.
struct ViewSample {
    double azimuth;    // radians
    double elevation;  // radians
    double rangeKm;
    double rangeRateKmPerS;  // positive when the distance grows
};
using ViewAt = std::function<ViewSample(int64_t ticks)>;

// Samples every stepSeconds from start; a pass starts at an elevation above
// 0 and ends at one below 0. Where two samples below the horizon straddle a
// top of the curve (the elevation rises after the first and falls after the
// second), the top is refined and a pass shorter than the step is found
// there; so is one that rises in the last step before the end. After every
// set the search skips 30 minutes. A pass under way at start rises at start;
// one under way at end sets at end.
std::vector<PassRecord> predictPasses(const ElevationAt& elevation, int64_t start, int64_t end, int stepSeconds);

// The crossing between a and b, where the elevation is above the horizon on
// one side and not on the other: as a rule the last whole second before the
// rise, or the first whole second after the set, at which the satellite is
// not above the horizon.
int64_t refineCrossing(const ElevationAt& elevation, int64_t a, int64_t b, bool rising);

// The highest elevation between from and to (radians): the curve is
// sampled (at most 60 s apart), and every sampled top is refined to 0.01 s.
// A window of no length answers the elevation at `from`.
double maxElevation(const ElevationAt& elevation, int64_t from, int64_t to);

// Samples the window [start, end) with a step between 1 and 2 seconds
// (shorter windows are one step long). The Doppler shift of an event is the
// one at its time `when`.
std::vector<PassEvent> passDetails(const ViewAt& view, int64_t start, int64_t end);

// "dd/mm/yyyy hh:mm:ss UTC" (fractions of a second dropped).
std::string utcText(int64_t ticks);

// The Doppler shift (Hz) of a carrier seen at a range rate (km/s).
double dopplerShift(double rangeRateKmPerS, double carrierHz);

// Towards zero, to three decimals: how satellite values reach scripts.
double rounded(double x);

}  // namespace passes
