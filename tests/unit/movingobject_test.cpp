// Moving objects: the 10 km history rule, its depth, the change hook, the
// Doppler estimate; the propagation clock's ticks and registrations.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "satellites/clockmaster.h"
#include "satellites/earthframe.h"
#include "satellites/movingobject.h"
#include "satellites/sphericalposition.h"
#include "testsupport.h"

namespace {

// Records the hook's calls and whether the object's lock was free then.
class Probe : public MovingObject {
public:
    Probe() : MovingObject("probe") {}
    void positionChanged(double lat, double lon, double alt) override {
        calls.push_back({lat, lon, alt});
        // try_lock succeeds only when no one holds the object's mutex, showing that the hook runs
        // outside the lock; the short-circuit stops further probing once it has failed.
        lockFree = lockFree && m_mutex.try_lock();
        // Releases the lock that the probe itself took.
        if (lockFree) m_mutex.unlock();
    }
    // Called from the clock's thread, hence the atomic counter that the clock test polls.
    void update(DateTimeTicks t) override { updates.fetch_add(1); }
    std::vector<std::vector<double>> calls;
    bool lockFree = true;
    std::atomic<int> updates{0};
};

// A fixed instant built from the Unix epoch in ticks, so the history tests do not depend on the
// current time.
const DateTimeTicks kT0 = kUnixEpochTicks + 1797000000LL * kTicksPerSecond;

// A point km kilometres from (7000, 0, 0) along y, at t0 + seconds.
EciRecord pointAt(double km, double seconds = 0.0) {
    // `seconds * 1e6` is added to ticks, the same scale the clock test's 62003000 shows.
    return EciRecord(kT0 + static_cast<DateTimeTicks>(seconds * 1e6), Vector3(7000.0, km, 0.0), Vector3());
}

}  // namespace

TEST(MovingObjectHistory, KeepsPointsTenKilometresApart) {
    Probe o;
    EXPECT_EQ(o.name(), std::string("probe"));
    // The history holds at most 30 points.
    EXPECT_EQ(o.historyDepth(), 30);
    const EciRecord first = pointAt(0.0);
    o.addToHistory(&first);
    ASSERT_EQ(o.historySize(), 1u);
    ASSERT_EQ(o.calls.size(), 1u);
    // The hook gets degrees and km of the point's ground position.
    const GeodeticRecord g = geodeticFromEci(first);
    EXPECT_NEAR(o.calls[0][0], g.latitude * 180 / M_PI, 1e-9);
    EXPECT_NEAR(o.calls[0][1], g.longitude * 180 / M_PI, 1e-9);
    EXPECT_NEAR(o.calls[0][2], g.altitude, 1e-6);
    EXPECT_TRUE(o.lockFree);
    EXPECT_NEAR(o.getCurrentEci()->position.distanceTo(first.position), 0.0, 1e-6);

    const EciRecord near = pointAt(9.999, 1);
    o.addToHistory(&near);
    // 9.999 km from the only point: not stored, and the hook is not called.
    EXPECT_EQ(o.historySize(), 1u);
    EXPECT_EQ(o.calls.size(), 1u);
    const EciRecord far = pointAt(10.0001, 2);
    o.addToHistory(&far);
    EXPECT_EQ(o.historySize(), 2u);
    EXPECT_EQ(o.calls.size(), 2u);
    EXPECT_NEAR(o.getCurrentEci()->position.distanceTo(far.position), 0.0, 1e-6);
    // The test compares with the newest kept point, not the first one.
    const EciRecord back = pointAt(5.0, 3);
    o.addToHistory(&back);
    // 5 km is 5.0001 km from the newest point (10.0001), under the 10 km step, although it is 5 km
    // from the first point.
    EXPECT_EQ(o.historySize(), 2u);
    // A point without a finite position is never stored.
    const EciRecord nan(kT0, Vector3(NAN, 0, 0), Vector3());
    o.addToHistory(&nan);
    EXPECT_EQ(o.historySize(), 2u);
}

TEST(MovingObjectHistory, DropsTheOldestBeyondThirtyPoints) {
    Probe o;
    // 31 points 20 km apart, each stored, one more than the depth.
    for (int i = 0; i < 31; ++i) {
        const EciRecord p = pointAt(20.0 * i, i);
        o.addToHistory(&p);
    }
    std::vector<EciRecord*> copies;
    o.getHistory(copies);
    ASSERT_EQ(copies.size(), 30u);
    // The oldest point (y = 0) was dropped, leaving y = 20 through 600.
    EXPECT_NEAR(copies.front()->position.y, 20.0, 1e-9);
    EXPECT_NEAR(copies.back()->position.y, 600.0, 1e-9);
    // getHistory hands out heap copies that the caller deletes.
    for (EciRecord* c : copies) delete c;
}

TEST(MovingObjectDoppler, EstimatesFromTheRangeRateOfTheHistory) {
    const GeodeticRecord observer(0.0, 0.0, 0.0);
    {
        Probe empty;
        const DopplerSummary d = empty.estimateDoppler(observer);
        // No history gives an all-zero summary.
        EXPECT_EQ(d.latestTime, 0);
        EXPECT_EQ(d.dopplerMin, 0.0);
        EXPECT_EQ(d.dopplerMax, 0.0);
        EXPECT_EQ(d.dopplerAvg, 0.0);
    }
    // Points receding from the observer's inertial position now, 1 km/s.
    const DateTimeTicks now = ticksNow();
    const EciRecord obs = eciFromGeodetic(now, observer);
    const Vector3 out = obs.position * (1.0 / obs.position.magnitude());
    struct Case {
        int points;
        bool hasRate;
    } cases[] = {{1, false}, {2, false}, {3, true}, {5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        Probe o;
        for (int i = 0; i < c.points; ++i) {
            // Ages of 100, 80, 60... seconds, each point 20 further out along the observer's
            // direction: 20 per 20 s.
            const double ageS = 100.0 - 20.0 * i;
            const EciRecord p(now - static_cast<DateTimeTicks>(ageS * 1e6), obs.position + out * (1000.0 + 20.0 * i),
                              Vector3());
            o.addToHistory(&p);
        }
        const DopplerSummary d = o.estimateDoppler(observer);
        if (!c.hasRate) {
            EXPECT_EQ(d.dopplerMin, 0.0);
            EXPECT_EQ(d.dopplerAvg, 0.0);
            continue;
        }
        // 1000 m/s receding: -1e9 * 1000 / c Hz. Within the time the test takes.
        const double expected = -1e12 / 299792458.0;
        EXPECT_NEAR(d.dopplerMin, expected, 1.0);
        EXPECT_NEAR(d.dopplerMax, expected, 1.0);
        EXPECT_NEAR(d.dopplerAvg, expected, 1.0);
        // latestTime is that of the next-to-last point: with 3 points the ages are 100, 80, 60,
        // giving now minus 80 s (100 - 20 * (3 - 2)).
        EXPECT_EQ(d.latestTime, now - static_cast<DateTimeTicks>((100.0 - 20.0 * (c.points - 2)) * 1e6));
    }
}

TEST(SphericalPositions, ConversionsAndDistances) {
    const SphericalPosition s(0.5, 1.0, 2.0);
    const CartesianPosition c = s.toCartesian();
    EXPECT_NEAR(c.x, 2.0 * std::sin(1.0) * std::cos(0.5), 1e-12);
    EXPECT_NEAR(c.z, 2.0 * std::cos(1.0), 1e-12);
    EXPECT_NEAR(c.distanceTo(CartesianPosition(0, 0, 0)), 2.0, 1e-12);
    const SphericalPosition g = SphericalPosition::fromGeo(GeoPosition(10.0, 20.0, 1.0));
    EXPECT_NEAR(g.theta, 20.0 * M_PI / 180.0, 1e-12);
    EXPECT_NEAR(g.rho, 6372009.0, 1e-6);
    EXPECT_NEAR(s.distanceTo(s), 0.0, 1.0);
    const SphericalPosition a(0.3, 0.2, 7000.0);
    const SphericalPosition b(0.3, 0.2, 7001.0);
    // Radii of 7000 and 7001 at equal angles are 1000 apart, so distanceTo scales the radial units
    // by 1000, unlike the Cartesian distance of 2.0 above.
    EXPECT_NEAR(a.distanceTo(b), 1000.0, 0.1);
}

TEST(PropagationClock, TicksToTheRealTimeAndKeepsOneEntryPerObject) {
    ClockMaster& clock = ClockMaster::instance();
    EXPECT_TRUE(ClockMaster::exists());
    EXPECT_EQ(&clock, &ClockMaster::instance());
    const uint64_t ticks = clock.tickCount();
    // Waits for two ticks of the clock's own thread.
    ASSERT_TRUE(waitUntil([&] { return clock.tickCount() >= ticks + 2; })) << "clock thread does not tick";
    EXPECT_LE(std::llabs(ticksNow() - clock.current()), 2 * kTicksPerSecond);

    Probe o;
    const size_t before = clock.registeredCount();
    clock.registerObject(&o);
    clock.registerObject(&o);
    // Registering the same object twice leaves one entry.
    EXPECT_EQ(clock.registeredCount(), before + 1);
    ASSERT_TRUE(waitUntil([&] { return o.updates.load() >= 1; })) << "registered object not updated";
    clock.unregisterObject(&o);
    clock.unregisterObject(&o);
    // Unregistering twice removes only that one entry.
    EXPECT_EQ(clock.registeredCount(), before);

    // Moving the clock: reset to the start, then advance. A tick between the
    // steps puts the real time back, so take an attempt that no tick crossed.
    bool clean = false;
    for (int attempt = 0; attempt < 50 && !clean; ++attempt) {
        const uint64_t t0 = clock.tickCount();
        clock.resetToStart();
        const DateTimeTicks atStart = clock.current();
        clock.advance(1, 2, 3);
        const DateTimeTicks moved = clock.current();
        clock.advance(0, 0, -3);
        const DateTimeTicks back = clock.current();
        // A tick in between puts the clock back on real time, so that attempt's readings are
        // discarded.
        if (clock.tickCount() != t0) continue;
        clean = true;
        EXPECT_EQ(atStart, clock.start());
        // advance(1, 2, 3) moved 62003000 ticks, that is 1 * 60000000 + 2 * 1000000 + 3 * 1000;
        // advance(0, 0, -3) takes 3000 back, leaving 62000000.
        EXPECT_EQ(moved, clock.start() + 62003000);
        EXPECT_EQ(back, clock.start() + 62000000);
    }
    EXPECT_TRUE(clean) << "every attempt crossed a tick";
    // Puts the shared clock back on real time for later tests.
    clock.resetToNow();
    EXPECT_LE(std::llabs(ticksNow() - clock.current()), kTicksPerSecond);
}
