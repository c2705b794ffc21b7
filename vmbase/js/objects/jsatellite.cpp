/*
 * Wraps a propagated satellite for scripts. setTLE parses a two-line set and builds a propagator.
 * Positions come from positionNow, which propagates to the propagation clock unless the clock
 * thread drives the satellite through update, or from positionAt for any other time, which leaves
 * the stored position alone. Pass search, pass details and maximum elevation hand the pass code a
 * function of time built on elevationAt or the look angle. The script methods check time offsets
 * against the limits below, run the kit inside guarded so its exceptions become script errors, and
 * turn radians into degrees before rounding.
 */
#include "js/objects/jsatellite.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "base/numbers.h"
#include "js/binding.h"
#include "js/objects/satobserver.h"
#include "js/scriptvalues.h"
#include "satellites/clockmaster.h"
#include "satellites/earthframe.h"
#include "satellites/orbiterrors.h"

namespace {

constexpr double kPi = 3.141592653589793;
// The farthest look-ahead of a pass search, and the longest window (its
// events are kept in memory) and farthest start of pass details: beyond them
// a request is refused with a message and answers undefined.
constexpr double kMaxPassHours = 30 * 24;
constexpr double kMaxDetailSeconds = 86400;
constexpr double kMaxDetailStartSeconds = 30 * 86400;
// Time offsets in seconds that keep a date-time well inside its range.
constexpr double kMaxOffsetSeconds = 100.0 * 366 * 86400;

// Every satellite made in the process takes the current value as its id and advances it; being
// atomic, satellites made on different threads get distinct ids.
std::atomic<int32_t> g_satelliteCount{0};

double degrees(double radians) { return radians * 180.0 / kPi; }

// base + seconds from a script: false when the offset is not finite, lies
// beyond the limit or leaves the date-time range.
bool offsetTime(DateTimeTicks base, double seconds, double limitSeconds, DateTimeTicks* out) {
    // With a limit of 86400 s an offset of 90000 s is refused, and so is NaN or infinity.
    if (!std::isfinite(seconds) || std::fabs(seconds) > limitSeconds) return false;
    return ticksAddSeconds(base, seconds, out);
}

// The point at latitude 0, longitude 0 and height 0 at time t, used whenever no position can be
// propagated.
EciRecord groundZero(DateTimeTicks t) { return eciFromGeodetic(t, GeodeticRecord(0.0, 0.0, 0.0)); }

// Runs a script method body; an error of the kit reaches the script as its
// message, thrown once the native frames are left.
template <class F>
auto guarded(duk_context* ctx, F&& body) -> decltype(body()) {
    // The message is copied out of the exception so that the script error is raised after the
    // catch block has ended.
    std::string message;
    try {
        return body();
    } catch (const std::exception& e) {
        message = e.what();
    }
    js::throwString(ctx, "%s", message.c_str());
}

void putLook(duk_context* ctx, const LookAngleRecord& look) {
    duk_push_object(ctx);
    // Azimuth and elevation are given in degrees, and the range is multiplied by 1000.
    js::putNumber(ctx, "azimuth", passes::rounded(degrees(look.azimuth)));
    js::putNumber(ctx, "elevation", passes::rounded(degrees(look.elevation)));
    js::putNumber(ctx, "range", passes::rounded(look.range * 1000.0));
    // True only for elevations strictly between 0 and 180 degrees, that is above the horizon; an
    // elevation of exactly 0 counts as not in view.
    js::putBool(ctx, "in_view", std::sin(look.elevation) > 0);
}

}  // namespace

const js::ClassDef JSatellite::kClassDef{"Satellite", "Satellite_ref", "Satellite_factory", 1};

const duk_function_list_entry JSatellite::kMethods[] = {
    {"setTLE", JSatellite::method<&JSatellite::js_setTLE>, 2},
    {"getNorad", JSatellite::method<&JSatellite::js_getNorad, js::Absent::Zero>, 0},
    {"getPosition", JSatellite::method<&JSatellite::js_getPosition>, DUK_VARARGS},
    {"getLookAngle", JSatellite::js_getLookAngle, DUK_VARARGS},
    {"predictPasses", JSatellite::method<&JSatellite::js_predictPasses>, 2},
    {"getDopplerEstimation", JSatellite::js_getDopplerEstimation, DUK_VARARGS},
    {"getPassDetails", JSatellite::method<&JSatellite::js_getPassDetails>, 3},
    {"waitInView", JSatellite::method<&JSatellite::js_waitInView>, 2},
    {nullptr, nullptr, 0},
};

JSatellite::JSatellite(duk_context* ctx, JSTask* task, const char* name)
    : MovingObject(nullptr),
      ScriptClass(ctx, task),
      m_satelliteId(g_satelliteCount++),
      m_satelliteName(name ? name : ""),
      m_position(groundZero(ticksNow())) {}

JSatellite::~JSatellite() {
    // The size is worked out before the records are released, since it depends on which of them
    // exist; the history entries count too.
    uint64_t bytes = sizeof(JSatellite) + historySize() * sizeof(EciRecord);
    if (m_tle) bytes += sizeof(TleRecord);
    if (m_propagator) bytes += sizeof(PropagatorRecord);
    m_tle.reset();
    m_propagator.reset();
    nativeMemoryFreed(bytes);
}

void JSatellite::update(DateTimeTicks t) {
    std::lock_guard<std::mutex> lock(m_satMutex);
    // The time is recorded even when there is no propagator to use it.
    m_lastPropagation = t;
    if (!m_propagator) return;
    try {
        m_position = m_propagator->findPosition(t);
        addToHistory(&m_position);
    } catch (const std::exception&) {
        // The position stays the last one.
    }
}

void JSatellite::setTLE(const char* name, const char* line1, const char* line2) {
    {
        // Without elements the satellite is at the ground point (0, 0, 0).
        std::lock_guard<std::mutex> lock(m_satMutex);
        // Both records and the position are cleared under the lock before parsing, so a failed
        // parse leaves no stale elements behind.
        m_tle.reset();
        m_propagator.reset();
        m_position = groundZero(ticksNow());
    }
    // The fallback name is empty for a satellite made without one.
    const char* used = name ? name : m_satelliteName.c_str();
    m_tle.reset(new TleRecord(used, line1, line2));
    try {
        m_propagator.reset(new PropagatorRecord(*m_tle));
    } catch (const SatelliteException&) {
        // Elements that the propagator rejects stay stored, but with no propagator every position
        // stays at the ground point.
        return;
    }
    try {
        m_lastPropagation = ticksNow();
        m_position = m_propagator->findPosition(m_lastPropagation);
        addToHistory(&m_position);
    } catch (const DecayedException&) {
        std::fprintf(stderr, "WARNING: Satellite %s has Decayed, check TLE !\n", used);
        std::fflush(stdout);
        // Only the element set goes: the propagator stays, while getNoradNumber now answers 0 and
        // hasTle answers false.
        m_tle.reset();
    } catch (const SatelliteException&) {
    }
}

EciRecord JSatellite::positionNow() {
    std::lock_guard<std::mutex> lock(m_satMutex);
    if (m_propagator && !m_clockDriven) {
        // The time comes from ClockMaster; a clock-driven satellite skips this and returns what
        // update last stored.
        m_lastPropagation = ClockMaster::instance().current();
        try {
            m_position = m_propagator->findPosition(m_lastPropagation);
            addToHistory(&m_position);
        } catch (const SatelliteException&) {
        }
    }
    return m_position;
}

EciRecord JSatellite::positionAt(DateTimeTicks t) {
    // No lock is taken, and the stored position and history are left as they are.
    if (!m_propagator) return groundZero(ticksNow());
    try {
        return m_propagator->findPosition(t);
    } catch (const SatelliteException&) {
        return groundZero(ticksNow());
    }
}

LookAngleRecord JSatellite::lookAngleNow(ObserverRecord* observer) { return observer->lookAngle(positionNow()); }

// Zero without an element set, also after a decay has dropped it.
uint32_t JSatellite::getNoradNumber() const { return m_tle ? m_tle->noradNumber() : 0; }

double JSatellite::elevationAt(ObserverRecord* observer, DateTimeTicks t) {
    // Callers must check m_propagator first, since it is used here without a test.
    return observer->lookAngle(m_propagator->findPosition(t)).elevation;
}

std::vector<passes::PassRecord> JSatellite::predictPasses(ObserverRecord* observer, DateTimeTicks start,
                                                          DateTimeTicks end, int stepSeconds) {
    // Without a propagator or observer the search is skipped and no passes come back.
    if (!m_propagator || !observer) return {};
    return passes::predictPasses([&](int64_t t) { return elevationAt(observer, t); }, start, end, stepSeconds);
}

double JSatellite::maxElevation(ObserverRecord* observer, DateTimeTicks from, DateTimeTicks to) {
    if (!m_propagator || !observer) return 0.0;
    return passes::maxElevation([&](int64_t t) { return elevationAt(observer, t); }, from, to);
}

DateTimeTicks JSatellite::refineCrossing(ObserverRecord* observer, DateTimeTicks a, DateTimeTicks b, bool rising) {
    // Without a propagator or observer the first bound comes back unchanged.
    if (!m_propagator || !observer) return a;
    return passes::refineCrossing([&](int64_t t) { return elevationAt(observer, t); }, a, b, rising);
}

std::vector<passes::PassEvent> JSatellite::passDetails(ObserverRecord* observer, DateTimeTicks start,
                                                       DateTimeTicks end) {
    if (!m_propagator || !observer) return {};
    return passes::passDetails(
        [&](int64_t t) {
            const LookAngleRecord look = observer->lookAngle(m_propagator->findPosition(t));
            return passes::ViewSample{look.azimuth, look.elevation, look.range, look.rangeRate};
        },
        start, end);
}

// ---- script methods ----

duk_ret_t JSatellite::js_setTLE(duk_context* ctx) {
    const char* l1 = js::argString(ctx, 0);
    const char* l2 = js::argString(ctx, 1);
    // Missing or empty lines answer false and leave the current elements alone.
    if (!l1 || !l2 || !*l1 || !*l2) {
        duk_push_false(ctx);
        return 1;
    }
    const std::string line1(l1), line2(l2);
    return guarded(ctx, [&] {
        // A null name makes setTLE use the satellite's own name.
        setTLE(nullptr, line1.c_str(), line2.c_str());
        duk_push_true(ctx);
        return 1;
    });
}

duk_ret_t JSatellite::js_getNorad(duk_context* ctx) {
    duk_push_number(ctx, getNoradNumber());
    return 1;
}

duk_ret_t JSatellite::js_getPosition(duk_context* ctx) {
    EciRecord p;
    if (duk_get_top(ctx) == 1) {
        DateTimeTicks t;
        // One argument is an offset in seconds from the current whole second, at most about 100
        // years either way; an unusable offset answers undefined.
        if (!offsetTime(ticksNowWholeSeconds(), js::argNumber(ctx, 0), kMaxOffsetSeconds, &t)) return 0;
        p = guarded(ctx, [&] { return positionAt(t); });
    } else {
        p = guarded(ctx, [&] { return positionNow(); });
    }
    const GeodeticRecord g = geodeticFromEci(p);
    duk_push_object(ctx);
    js::putNumber(ctx, "latitude", passes::rounded(degrees(g.latitude)));
    js::putNumber(ctx, "longitude", passes::rounded(degrees(g.longitude)));
    // The altitude is multiplied by 1000, like the range of a look angle.
    js::putNumber(ctx, "altitude", passes::rounded(g.altitude * 1000.0));
    return 1;
}

duk_ret_t JSatellite::js_getLookAngle(duk_context* ctx) {
    const bool timed = duk_get_top(ctx) == 2;
    // The timed form needs a number as its second argument, else duk_require_number throws before
    // anything else is checked.
    const double seconds = timed ? duk_require_number(ctx, 1) : 0.0;
    JSatellite* me = self(ctx);
    if (!me) return 0;
    SatObserver* o = SatObserver::fromStack(ctx, 0);
    // Without an observer the answer is an empty object rather than an error.
    if (!o) {
        duk_push_object(ctx);
        return 1;
    }
    ObserverRecord* obs = o->getObserverRecord();
    DateTimeTicks t = 0;
    if (timed && !offsetTime(ticksNowWholeSeconds(), seconds, kMaxOffsetSeconds, &t)) return 0;
    const LookAngleRecord look =
        guarded(ctx, [&] { return timed ? obs->lookAngle(me->positionAt(t)) : me->lookAngleNow(obs); });
    putLook(ctx, look);
    return 1;
}

duk_ret_t JSatellite::js_getDopplerEstimation(duk_context* ctx) {
    const duk_idx_t n = duk_get_top(ctx);
    JSatellite* me = self(ctx);
    SatObserver* o = n >= 2 ? SatObserver::fromStack(ctx, 0) : nullptr;
    if (n < 2 || !me || !o) {
        duk_push_object(ctx);
        return 1;
    }
    const double f = duk_get_number(ctx, 1);
    DateTimeTicks end;
    // The optional third argument moves the window's end, in seconds from the exact current time
    // rather than the whole second; without it the window ends now.
    if (!offsetTime(ticksNow(), n == 3 ? duk_get_number(ctx, 2) : 0.0, kMaxOffsetSeconds, &end)) return 0;
    ObserverRecord* obs = o->getObserverRecord();
    double lo = 0, hi = 0, sum = 0;
    guarded(ctx, [&] {
        // Nine shifts, each over half a second of the 5 s window that ends
        // at `end`: the range rate in the middle of that half second, seen
        // by an observer that turns with the earth.
        const DateTimeTicks start = end - 5 * kTicksPerSecond;
        int count = 0;
        // With `end` at now + 10 s, t runs from now + 5.5 s to now + 9.5 s in half-second steps,
        // and the satellite is propagated at now + 5.25 s up to now + 9.25 s.
        for (DateTimeTicks t = start + kTicksPerSecond / 2; t < end; t += kTicksPerSecond / 2) {
            const double d = passes::dopplerShift(obs->lookAngle(me->positionAt(t - kTicksPerSecond / 4)).rangeRate, f);
            // The extremes start from the first value.
            if (count == 0 || d < lo) lo = d;
            if (count == 0 || d > hi) hi = d;
            sum += d;
            ++count;
        }
        // The first step always lies before `end`, so count is never zero here.
        sum /= count;
        return 0;
    });
    duk_push_object(ctx);
    js::putNumber(ctx, "doppler_min", passes::rounded(lo));
    js::putNumber(ctx, "doppler_max", passes::rounded(hi));
    js::putNumber(ctx, "doppler_avg", passes::rounded(sum));
    return 1;
}

duk_ret_t JSatellite::js_predictPasses(duk_context* ctx) {
    SatObserver* o = SatObserver::fromStack(ctx, 0);
    if (!o) {
        duk_push_object(ctx);
        return 1;
    }
    // A look-ahead that is not a number means one hour.
    const double hours = duk_is_number(ctx, 1) ? duk_get_number(ctx, 1) : 1.0;
    ObserverRecord* obs = o->getObserverRecord();
    const DateTimeTicks start = ticksNow();
    DateTimeTicks end;
    // 24 hours gives an end 86400 s after the start; more than 720 hours is refused.
    if (!offsetTime(start, hours * 3600.0, kMaxPassHours * 3600.0, &end)) {
        std::fprintf(stderr, "Satellite.predictPasses: window of %g hours refused (at most %.0f hours)\n", hours,
                     kMaxPassHours);
        std::fflush(stderr);
        return 0;
    }
    // The search steps through the window 180 s at a time.
    const std::vector<passes::PassRecord> list = guarded(ctx, [&] { return predictPasses(obs, start, end, 180); });
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const passes::PassRecord& p : list) {
        duk_push_object(ctx);
        // timestamp is the AOS in Unix milliseconds; the *_secs fields are seconds after the
        // search start, taking 1000000 ticks to the second.
        js::putNumber(ctx, "timestamp", ticksToUnixMillis(p.aos));
        js::putString(ctx, "aos", passes::utcText(p.aos).c_str());
        js::putNumber(ctx, "aos_secs", static_cast<double>(p.aos - start) / 1000000.0);
        js::putString(ctx, "los", passes::utcText(p.los).c_str());
        js::putNumber(ctx, "los_secs", passes::rounded(static_cast<double>(p.los - start) / 1000000.0));
        js::putNumber(ctx, "pass_duration", passes::rounded(static_cast<double>(p.los - p.aos) / 1000000.0));
        js::putNumber(ctx, "max_elevation", passes::rounded(degrees(p.maxElevation)));
        // Each pass object is appended at the next index of the array pushed above.
        duk_put_prop_index(ctx, -2, i++);
    }
    return 1;
}

duk_ret_t JSatellite::js_getPassDetails(duk_context* ctx) {
    SatObserver* o = SatObserver::fromStack(ctx, 0);
    if (!o) {
        duk_push_object(ctx);
        return 1;
    }
    const double startSeconds = js::argNumber(ctx, 1), durationSeconds = js::argNumber(ctx, 2);
    DateTimeTicks start, end;
    // The start is taken from the current whole second and may lie up to 30 days away; the
    // duration counts from that start. A start of 600 and a duration of 900 give the span from 10
    // to 25 minutes ahead.
    if (!offsetTime(ticksNowWholeSeconds(), startSeconds, kMaxDetailStartSeconds, &start) ||
        !offsetTime(start, durationSeconds, kMaxDetailSeconds, &end)) {
        std::fprintf(stderr,
                     "Satellite.getPassDetails: window refused: start %g s, duration %g s (the start at most %.0f s "
                     "from now, the duration at most %.0f s)\n",
                     startSeconds, durationSeconds, kMaxDetailStartSeconds, kMaxDetailSeconds);
        std::fflush(stderr);
        return 0;
    }
    ObserverRecord* obs = o->getObserverRecord();
    const std::vector<passes::PassEvent> events = guarded(ctx, [&] { return passDetails(obs, start, end); });
    // The observer's geodetic position is reported in a nested "observer" object.
    const GeodeticRecord g = o->getGeodetic();
    duk_push_object(ctx);
    js::putString(ctx, "data_type", "satellite_pass");
    js::putString(ctx, "name", getName());
    js::putNumber(ctx, "norad", getNoradNumber());
    js::putString(ctx, "pass_start_time", passes::utcText(start).c_str());
    js::putString(ctx, "pass_end_time", passes::utcText(end).c_str());
    duk_push_object(ctx);
    js::putNumber(ctx, "latitude", passes::rounded(degrees(g.latitude)));
    js::putNumber(ctx, "longitude", passes::rounded(degrees(g.longitude)));
    js::putNumber(ctx, "altitude", passes::rounded(g.altitude * 1000.0));
    js::putString(ctx, "observer_name", o->getName());
    // The nested observer object becomes a property of the result.
    duk_put_prop_string(ctx, -2, "observer");
    js::putNumber(ctx, "event_count", static_cast<double>(events.size()));
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const passes::PassEvent& e : events) {
        duk_push_object(ctx);
        js::putNumber(ctx, "az", passes::rounded(e.azimuth));
        js::putNumber(ctx, "el", passes::rounded(e.elevation));
        js::putNumber(ctx, "range", passes::rounded(e.range));
        js::putNumber(ctx, "dopp1Ghz", passes::rounded(e.doppler));
        js::putNumber(ctx, "dt", passes::rounded(e.dt));
        js::putString(ctx, "when", passes::utcText(e.when).c_str());
        js::putNumber(ctx, "ts", ticksToUnixMillis(e.when));
        duk_put_prop_index(ctx, -2, i++);
    }
    // The event array is attached last, under pass_events.
    duk_put_prop_string(ctx, -2, "pass_events");
    return 1;
}

duk_ret_t JSatellite::js_waitInView(duk_context* ctx) {
    SatObserver* o = SatObserver::fromStack(ctx, 0);
    const double timeout = js::argNumber(ctx, 1);
    if (!o) {
        duk_push_false(ctx);
        return 1;
    }
    ObserverRecord* obs = o->getObserverRecord();
    // Every poll runs inside guarded, so a propagation error at any point becomes a script error.
    auto inView = [&] { return guarded(ctx, [&] { return std::sin(lookAngleNow(obs).elevation) > 0 ? 1 : 0; }); };
    // A satellite already above the horizon answers true at once, whatever the time-out.
    if (inView()) {
        duk_push_true(ctx);
        return 1;
    }
    const int64_t start = nowMs();
    // The time-out is in milliseconds: 1000 gives about ten polls 100 ms apart; zero or less skips
    // the wait and answers false.
    while (timeout > static_cast<double>(nowMs() - start)) {
        sleepMs(100);
        // A kill ends the wait (the time-out can be long).
        js::killCheck(ctx);
        if (inView()) {
            duk_push_true(ctx);
            return 1;
        }
    }
    duk_push_false(ctx);
    return 1;
}
