// The process-wide propagation clock: a thread that every 250 ms sets the
// clock's time to the real time and propagates the registered objects to it.
// Made on first use and never destroyed: its thread runs until the process
// ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/countingsemaphore.h"
#include "satellites/datetimeticks.h"

class MovingObject;

class ClockMaster {
public:
    // The clock, made (and its thread started) on first use.
    static ClockMaster& instance();
    // True once instance() has made the clock.
    static bool exists();

    // Inserts o under its id unless that id is present already.
    void registerObject(MovingObject* o);
    // Erases the entry of o's id if present.
    void unregisterObject(MovingObject* o);
    size_t registeredCount() const;

    // Moves the clock's time forward (or back, with negative values).
    void advance(int minutes, int seconds, int milliseconds);
    void resetToNow();
    void resetToStart();

    // The clock's time: the creation time, then the real time at every tick.
    DateTimeTicks current() const { return m_current.load(); }
    DateTimeTicks start() const { return m_start; }
    // Ticks begun by the thread since the clock was made (counted before
    // each tick sets the time).
    uint64_t tickCount() const { return m_ticks.load(); }

private:
    ClockMaster();
    ~ClockMaster() = delete;
    void run();

    CountingSemaphore m_semaphore{1};
    DateTimeTicks m_start;
    std::atomic<DateTimeTicks> m_current;
    std::atomic<uint64_t> m_ticks{0};
    std::unordered_map<int32_t, MovingObject*> m_objects;
    mutable std::mutex m_mapMutex;
    std::thread m_thread;
};
