/*
 * The script "Observer" class: setPosition takes degrees and metres from an options object and
 * keeps radians and kilometres in an ObserverRecord, and getPosition converts back.
 * getObserverRecord makes the record at (0, 0, 0) when nothing was set, and each setPosition
 * replaces the record.
 */
#include "js/objects/satobserver.h"

#include <atomic>
#include <cstdio>

#include "js/scriptvalues.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Process-wide counter giving each observer its id; atomic so ids stay distinct when observers are
// constructed concurrently.
std::atomic<int32_t> g_observerCount{0};

// An absent coordinate counts as 0; a present one that is no number is NaN.
double coordinate(duk_context* ctx, const char* key) {
    if (!duk_has_prop_string(ctx, 0, key)) return 0.0;
    duk_get_prop_string(ctx, 0, key);
    // duk_get_number yields NaN for a value that is no number.
    const double v = duk_get_number(ctx, -1);
    duk_pop(ctx);
    return v;
}

}  // namespace

const js::ClassDef SatObserver::kClassDef{"Observer", "SatObserver_ref", "SatObserver_factory", 1};

const duk_function_list_entry SatObserver::kMethods[] = {
    {"setPosition", SatObserver::method<&SatObserver::setPosition>, 1},
    {"getPosition", SatObserver::method<&SatObserver::getPosition>, 0},
    {nullptr, nullptr, 0},
};

SatObserver::SatObserver(duk_context* ctx, JSTask* task, const char* name)
    : ScriptClass(ctx, task), m_id(g_observerCount++), m_name(name ? name : "") {}

SatObserver::~SatObserver() { std::fflush(stdout); }

void SatObserver::setGeodetic(const GeodeticRecord& g) { m_observer.reset(new ObserverRecord(g)); }

ObserverRecord* SatObserver::getObserverRecord() {
    if (!m_observer) setGeodetic(GeodeticRecord(0.0, 0.0, 0.0));
    return m_observer.get();
}

GeodeticRecord SatObserver::getGeodetic() { return getObserverRecord()->geodetic(); }

duk_ret_t SatObserver::setPosition(duk_context* ctx) {
    const double lat = coordinate(ctx, "latitude");
    const double lon = coordinate(ctx, "longitude");
    const double alt = coordinate(ctx, "altitude");
    // Example: latitude 45 becomes 45·π/180 ≈ 0.7854 rad, and altitude 250 m becomes 0.25 km.
    setGeodetic(GeodeticRecord(lat * kPi / 180.0, lon * kPi / 180.0, alt / 1000.0));
    duk_push_true(ctx);
    return 1;
}

duk_ret_t SatObserver::getPosition(duk_context* ctx) {
    const GeodeticRecord g = getGeodetic();
    duk_push_object(ctx);
    js::putNumber(ctx, "latitude", g.latitude * 180.0 / kPi);
    js::putNumber(ctx, "longitude", g.longitude * 180.0 / kPi);
    js::putNumber(ctx, "altitude", 1000.0 * g.altitude);
    return 1;
}
