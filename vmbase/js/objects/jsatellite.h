// "Satellite": a satellite given by a two-line element set, propagated with
// the SGP4/SDP4 kit. Scripts ask where it is, how it is seen from an
// "Observer", what Doppler shift a carrier shows, when it passes (the pass
// search of satellites/passprediction.h) or wait until it rises.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "js/scriptclass.h"
#include "satellites/movingobject.h"
#include "satellites/observerrecord.h"
#include "satellites/passprediction.h"
#include "satellites/propagatorrecord.h"
#include "satellites/tlerecord.h"

class JSatellite : public MovingObject, public js::ScriptClass<JSatellite> {
public:
    JSatellite(duk_context* ctx, JSTask* task, const char* name);
    ~JSatellite() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];

    // Clock-driven satellites are propagated by the clock thread.
    void update(DateTimeTicks t) override;

    // Drops the elements, then parses the set (with the satellite's own name
    // when `name` is null) and builds the propagator. A malformed set throws
    // the kit's TLE error and leaves no elements; a satellite that has
    // decayed keeps its propagator without the set.
    void setTLE(const char* name, const char* line1, const char* line2);

    // The position at the propagation clock's time (the last one when the
    // propagation fails); without elements the ground point (0, 0, 0).
    EciRecord positionNow();
    // The position at t, without touching the current position; without
    // elements or on a propagation failure the ground point (0, 0, 0) now.
    EciRecord positionAt(DateTimeTicks t);
    LookAngleRecord lookAngleNow(ObserverRecord* observer);

    std::vector<passes::PassRecord> predictPasses(ObserverRecord* observer, DateTimeTicks start, DateTimeTicks end,
                                                  int stepSeconds);
    double maxElevation(ObserverRecord* observer, DateTimeTicks from, DateTimeTicks to);
    DateTimeTicks refineCrossing(ObserverRecord* observer, DateTimeTicks a, DateTimeTicks b, bool rising);
    std::vector<passes::PassEvent> passDetails(ObserverRecord* observer, DateTimeTicks start, DateTimeTicks end);

    uint32_t getNoradNumber() const;
    bool hasTle() const { return m_tle && m_propagator; }
    const TleRecord* getTle() const { return m_tle.get(); }
    const char* getName() const { return m_satelliteName.c_str(); }

    // ---- script methods ----
    duk_ret_t js_setTLE(duk_context* ctx);
    duk_ret_t js_getNorad(duk_context* ctx);
    duk_ret_t js_getPosition(duk_context* ctx);
    static duk_ret_t js_getLookAngle(duk_context* ctx);
    duk_ret_t js_predictPasses(duk_context* ctx);
    static duk_ret_t js_getDopplerEstimation(duk_context* ctx);
    duk_ret_t js_getPassDetails(duk_context* ctx);
    duk_ret_t js_waitInView(duk_context* ctx);

private:
    // The elevation (radians) at t seen from the observer; propagation
    // errors are the caller's.
    double elevationAt(ObserverRecord* observer, DateTimeTicks t);

    int32_t m_satelliteId;
    std::string m_satelliteName;
    DateTimeTicks m_lastPropagation = 0;
    std::unique_ptr<TleRecord> m_tle;
    std::unique_ptr<PropagatorRecord> m_propagator;
    EciRecord m_position;
    std::mutex m_satMutex;  // before the base's lock
    bool m_clockDriven = false;
};
