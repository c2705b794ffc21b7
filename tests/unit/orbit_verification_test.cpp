// The propagator against the standard verification sets of the published
// model (shipped by the python3-sgp4 package): every set at every listed time,
// positions within 1e-5 km and velocities within 1e-8 km/s of the reference
// output, and the sets that fail do so with the expected error right after
// their last listed time.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "satellites/orbiterrors.h"
#include "satellites/propagatorrecord.h"
#include "satellites/tlerecord.h"

namespace {

const char* kSetsPath = "/usr/lib/python3/dist-packages/sgp4/SGP4-VER.TLE";
const char* kOutputPath = "/usr/lib/python3/dist-packages/sgp4/tcppver.out";

struct Sample {
    double minutes;
    double r[3];
    double v[3];
};

struct VerificationSet {
    std::string line1, line2;
    double start = 0, stop = 0, step = 0;
    std::vector<Sample> expected;
};

std::vector<VerificationSet> loadSets() {
    std::vector<VerificationSet> sets;
    std::ifstream tle(kSetsPath);
    std::string line, pending1;
    while (std::getline(tle, line)) {
        if (line.rfind("1 ", 0) == 0) pending1 = line.substr(0, 69);
        if (line.rfind("2 ", 0) == 0) {
            VerificationSet s;
            s.line1 = pending1;
            s.line2 = line.substr(0, 69);
            std::istringstream times(line.substr(69));
            times >> s.start >> s.stop >> s.step;
            sets.push_back(s);
        }
    }
    std::ifstream out(kOutputPath);
    size_t index = 0;
    bool inSet = false;
    while (std::getline(out, line)) {
        if (line.find("xx") != std::string::npos) {
            if (inSet) ++index;
            inSet = true;
            continue;
        }
        if (!inSet || index >= sets.size()) continue;
        std::istringstream in(line);
        Sample s;
        if (in >> s.minutes >> s.r[0] >> s.r[1] >> s.r[2] >> s.v[0] >> s.v[1] >> s.v[2])
            sets[index].expected.push_back(s);
    }
    return sets;
}

// The times the reference driver propagates to: the epoch, then from start
// in steps to stop, the last step cut at stop.
std::vector<double> driverTimes(const VerificationSet& s) {
    std::vector<double> times{0.0};
    double t = s.start;
    if (std::fabs(t) > 1e-8) t -= s.step;
    while (t < s.stop && times.size() < 100000) {
        t += s.step;
        if (t > s.stop) t = s.stop;
        if (std::fabs(t) > 1e-8 || times.size() > 1) times.push_back(t);
    }
    return times;
}

enum class Failure { None, Satellite, Decayed };

Failure propagateKind(const PropagatorRecord& p, double minutes) {
    try {
        p.findPosition(minutes);
        return Failure::None;
    } catch (const DecayedException&) {
        return Failure::Decayed;
    } catch (const SatelliteException&) {
        return Failure::Satellite;
    }
}

}  // namespace

TEST(OrbitVerification, EverySetMatchesTheReferenceOutput) {
    const std::vector<VerificationSet> sets = loadSets();
    ASSERT_EQ(sets.size(), 33u) << "verification files of python3-sgp4 not found or changed";
    // Sets that end early, with the error expected at the next time. Drag
    // that drives the mean eccentricity out of range is the model's
    // eccentricity error (22312, 28350); a position inside the earth is a
    // decay (28872, 29141).
    // Keyed by catalogue number and start time: 20413 appears twice, the
    // second time propagated some 3.5 years on, into its decay.
    const std::map<std::pair<uint32_t, double>, Failure> failing = {
        {{22312, 54.2028672}, Failure::Satellite}, {{28350, 0.0}, Failure::Satellite},
        {{28872, 0.0}, Failure::Decayed},          {{29141, 0.0}, Failure::Decayed},
        {{33333, 0.0}, Failure::Satellite},        {{20413, 1844000.0}, Failure::Decayed},
    };
    // The set that cannot be propagated at its epoch: the reference lists the
    // previous set's last state for it, so only the failure is checked.
    const uint32_t failsAtEpoch = 33334;
    size_t compared = 0;
    for (const VerificationSet& s : sets) {
        const TleRecord tle("", s.line1, s.line2, false);
        SCOPED_TRACE("set " + std::to_string(tle.noradNumber()));
        ASSERT_FALSE(s.expected.empty());
        if (tle.noradNumber() == failsAtEpoch) {
            EXPECT_THROW(PropagatorRecord{tle}, SatelliteException);
            continue;
        }
        const PropagatorRecord p(tle);
        for (const Sample& e : s.expected) {
            SCOPED_TRACE("at " + std::to_string(e.minutes) + " min");
            EciRecord r;
            ASSERT_NO_THROW(r = p.findPosition(e.minutes));
            EXPECT_NEAR(r.position.x, e.r[0], 1e-5);
            EXPECT_NEAR(r.position.y, e.r[1], 1e-5);
            EXPECT_NEAR(r.position.z, e.r[2], 1e-5);
            EXPECT_NEAR(r.velocity.x, e.v[0], 1e-8);
            EXPECT_NEAR(r.velocity.y, e.v[1], 1e-8);
            EXPECT_NEAR(r.velocity.z, e.v[2], 1e-8);
            ++compared;
        }
        // The listed times are the driver's times up to the first failure.
        const std::vector<double> times = driverTimes(s);
        ASSERT_LE(s.expected.size(), times.size());
        for (size_t i = 0; i < s.expected.size(); ++i) ASSERT_NEAR(s.expected[i].minutes, times[i], 1e-6);
        const auto it = failing.find({tle.noradNumber(), s.start});
        if (it == failing.end()) {
            for (size_t i = s.expected.size(); i < times.size(); ++i)
                EXPECT_EQ(propagateKind(p, times[i]), Failure::None) << "failure at " << times[i] << " min";
        } else {
            ASSERT_LT(s.expected.size(), times.size());
            EXPECT_EQ(propagateKind(p, times[s.expected.size()]), it->second)
                << "wrong outcome at " << times[s.expected.size()] << " min";
        }
    }
    EXPECT_GT(compared, 500u);
}
