/*
 * Keeps one object's current inertial position and a bounded list of past positions, all guarded
 * by m_mutex. addToHistory filters a new point, stores it, trims the list to the depth, makes the
 * point current and then notifies positionChanged. getHistory and historySize read the list, and
 * estimateDoppler turns successive points into range rates seen from a ground observer.
 */
#include "satellites/movingobject.h"

#include <cmath>
#include <cstring>

#include "satellites/earthframe.h"

namespace {
std::atomic<int32_t> g_nextObjectId{0};
constexpr double kSpeedOfLight = 299792458.0;
}  // namespace

// Ids come from one atomic counter shared by all objects, so each object gets a distinct id,
// starting at 0, even when objects are built on several threads. A null name leaves name() null;
// otherwise the text is copied with its terminator.
MovingObject::MovingObject(const char* name) : m_id(g_nextObjectId.fetch_add(1)) {
    if (name) {
        const size_t n = std::strlen(name);
        m_name.reset(new char[n + 1]);
        std::memcpy(m_name.get(), name, n + 1);
    }
    // Until a point is stored, the current position is the ground point at latitude 0, longitude 0
    // and altitude 0 at construction time.
    m_current = eciFromGeodetic(ticksNow(), GeodeticRecord(0.0, 0.0, 0.0));
}

MovingObject::~MovingObject() = default;

void MovingObject::update(DateTimeTicks) {}

void MovingObject::positionChanged(double, double, double) {}

void MovingObject::addToHistory(const EciRecord* e) {
    GeodeticRecord g2;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_history.empty()) {
            // The distance is measured from the current position, which each stored point
            // replaces, not from the newest history entry.
            const double distanceKm = e->position.distanceTo(m_current.position);
            // Less than 10 km from the current point: nothing moves. NaN
            // distances are not stored either.
            if (!(distanceKm * 1000.0 >= 10000.0)) return;
        }
        m_history.emplace_back(new EciRecord(*e));
        while (m_history.size() > static_cast<size_t>(m_historyDepth)) m_history.erase(m_history.begin());
        const GeodeticRecord g = geodeticFromEci(*e);
        m_current = eciFromGeodetic(e->time, g);
        g2 = geodeticFromEci(m_current);
    }
    // The call runs after the lock is released because std::mutex is not recursive, so an override
    // that locks m_mutex would otherwise deadlock.
    positionChanged(g2.latitude * 180.0 / M_PI, g2.longitude * 180.0 / M_PI, g2.altitude);
}

void MovingObject::getHistory(std::vector<EciRecord*>& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    out.reserve(out.size() + m_history.size());
    for (const auto& r : m_history) out.push_back(new EciRecord(*r));
}

size_t MovingObject::historySize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_history.size();
}

DopplerSummary MovingObject::estimateDoppler(GeodeticRecord observer) const {
    DopplerSummary result;
    std::lock_guard<std::mutex> lock(m_mutex);
    // With one or two points no rate is formed, so only latestTime is set.
    if (m_history.empty()) return result;
    const DateTimeTicks now = ticksNow();
    const EciRecord obs = eciFromGeodetic(now, observer);
    double prevRange = 0.0, prevAge = 0.0;
    double minD = 1000000.0, maxD = -1000000.0, sum = 0.0;
    int rates = 0;
    DateTimeTicks latest = 0;
    // Every point but the newest, oldest first.
    for (size_t i = 0; i + 1 < m_history.size(); ++i) {
        const EciRecord& p = *m_history[i];
        const double range = 1000.0 * p.position.distanceTo(obs.position);
        const double age = static_cast<double>(now - p.time) / 1e6;
        if (p.time > latest) latest = p.time;
        if (i >= 1) {
            // The rate is in metres per second, from ranges in metres and ages in seconds (ticks
            // divided by 1e6). The absolute age difference leaves the sign to the range change
            // alone. For example, a range that grows 7000 m over 1 s gives d = -7000 * 1e9 /
            // 299792458, about -23350 Hz.
            const double rate = (range - prevRange) / std::fabs(age - prevAge);
            const double d = -rate * 1e9 / kSpeedOfLight;
            if (d < minD) minD = d;
            if (d > maxD) maxD = d;
            sum += d;
            ++rates;
        }
        prevRange = range;
        prevAge = age;
    }
    result.latestTime = latest;
    if (rates > 0) {
        result.dopplerMin = minD;
        result.dopplerMax = maxD;
        result.dopplerAvg = sum / rates;
    }
    return result;
}
