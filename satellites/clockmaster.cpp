#include "satellites/clockmaster.h"

#include <cstdio>

#include "base/clock.h"
#include "satellites/movingobject.h"

namespace {
std::atomic<bool> g_clockMade{false};
}  // namespace

ClockMaster& ClockMaster::instance() {
    // Made once, never destroyed: its thread may be mid-tick when the process
    // exits, so nothing it uses may be torn down at exit.
    static ClockMaster* const clock = new ClockMaster();
    return *clock;
}

bool ClockMaster::exists() { return g_clockMade.load(); }

ClockMaster::ClockMaster() : m_start(ticksNow()), m_current(m_start) {
    m_objects.max_load_factor(1.0f);
    m_thread = std::thread(&ClockMaster::run, this);
    m_thread.detach();
    g_clockMade.store(true);
}

void ClockMaster::run() {
    std::printf("Starting ClockMaster for sat propagation.\n");
    std::fflush(stdout);
    for (;;) {
        sleepMs(250);
        m_semaphore.wait(1);
        // Counted before the time changes: a reader that sees the same count
        // before and after its reads saw no tick change the time.
        m_ticks.fetch_add(1);
        const DateTimeTicks now = ticksNow();
        m_current.store(now);
        {
            std::lock_guard<std::mutex> lock(m_mapMutex);
            for (auto& entry : m_objects) entry.second->update(now);
        }
        m_semaphore.post(1);
    }
}

void ClockMaster::registerObject(MovingObject* o) {
    std::lock_guard<std::mutex> lock(m_mapMutex);
    m_objects.emplace(o->id(), o);
}

void ClockMaster::unregisterObject(MovingObject* o) {
    std::lock_guard<std::mutex> lock(m_mapMutex);
    m_objects.erase(o->id());
}

size_t ClockMaster::registeredCount() const {
    std::lock_guard<std::mutex> lock(m_mapMutex);
    return m_objects.size();
}

void ClockMaster::advance(int minutes, int seconds, int milliseconds) {
    m_semaphore.wait(1);
    const DateTimeTicks delta = static_cast<DateTimeTicks>(minutes * 60000000.0) +
                                static_cast<DateTimeTicks>(seconds * 1000000.0) +
                                static_cast<DateTimeTicks>(milliseconds) * 1000;
    m_current.fetch_add(delta);
    m_semaphore.post(1);
}

void ClockMaster::resetToNow() {
    m_semaphore.wait(1);
    m_current.store(ticksNow());
    m_semaphore.post(1);
}

void ClockMaster::resetToStart() {
    m_semaphore.wait(1);
    m_current.store(m_start);
    m_semaphore.post(1);
}
