// "Observer": a named ground position (latitude and longitude in degrees,
// altitude in metres) from which satellites are seen. The native object
// keeps it as the kit's observer record for the satellite methods and the
// TLE matching.
#pragma once
#include <memory>
#include <string>

#include "js/scriptclass.h"
#include "satellites/observerrecord.h"

class SatObserver : public js::ScriptClass<SatObserver> {
public:
    SatObserver(duk_context* ctx, JSTask* task, const char* name);
    ~SatObserver() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];

    // The ground point (radians, km) and the record; both make the record at
    // (0, 0, 0) first when no position was set.
    GeodeticRecord getGeodetic();
    ObserverRecord* getObserverRecord();
    // Replaces the record by one at the ground point (radians, km).
    void setGeodetic(const GeodeticRecord& g);

    const char* getName() const { return m_name.c_str(); }
    int32_t getId() const { return m_id; }

    // ---- script methods ----
    duk_ret_t setPosition(duk_context* ctx);
    duk_ret_t getPosition(duk_context* ctx);

private:
    int32_t m_id;
    std::string m_name;
    std::unique_ptr<ObserverRecord> m_observer;
};
