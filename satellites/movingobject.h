// The base of objects whose inertial position changes with time: the current
// position and a bounded history of the positions at which the object last
// moved 10 km or more.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "satellites/dopplersummary.h"
#include "satellites/ecirecord.h"
#include "satellites/geodeticrecord.h"

class MovingObject {
public:
    explicit MovingObject(const char* name = nullptr);
    virtual ~MovingObject();
    MovingObject(const MovingObject&) = delete;
    MovingObject& operator=(const MovingObject&) = delete;

    // Propagates the object to t; the base does nothing. The clock calls it.
    virtual void update(DateTimeTicks t);
    // Called after the current position moved (degrees, degrees, km), with
    // the object's lock released; empty in the base.
    virtual void positionChanged(double latitude, double longitude, double altitude);

    // Stores e when it is the first point or lies 10 km or more from the
    // current position; the stored point becomes current (through its ground
    // point), the oldest points beyond the depth are dropped.
    void addToHistory(const EciRecord* e);
    // Appends a heap copy of every history record, oldest first; the caller
    // owns (deletes) the copies.
    void getHistory(std::vector<EciRecord*>& out) const;
    // Range-rate Doppler estimate (1 GHz carrier) of the history seen from
    // the observer.
    DopplerSummary estimateDoppler(GeodeticRecord observer) const;

    EciRecord* getCurrentEci() { return &m_current; }
    // Stores t as the date-time of the current position (no lock).
    void setTime(DateTimeTicks t) { m_current.time = t; }

    int32_t id() const { return m_id; }
    const char* name() const { return m_name.get(); }
    int32_t historyDepth() const { return m_historyDepth; }
    // The number of points in the history.
    size_t historySize() const;

protected:
    mutable std::mutex m_mutex;

private:
    int32_t m_id;
    std::unique_ptr<char[]> m_name;
    int32_t m_historyDepth = 30;
    EciRecord m_current;
    std::vector<std::unique_ptr<EciRecord>> m_history;
};
