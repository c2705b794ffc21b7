// Pass prediction: the time of one 24-hour pass search (samples every 180 s,
// refinement of the crossings and of the tops) for a near-earth and a
// deep-space satellite, beside anchors of the same run:
//   - the same number of bare elevation computations (propagation and look
//     angle), the floor of any search that looks as often;
//   - a scan of the same 24 hours at every second, the plain way to find
//     the same crossings to the second.
//     passes_bench [rounds, default 20]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchtable.h"
#include "benchtiming.h"
#include "satellites/datetimeticks.h"
#include "satellites/observerrecord.h"
#include "satellites/passprediction.h"
#include "satellites/propagatorrecord.h"
#include "satellites/tlerecord.h"

namespace {

struct Orbit {
    const char* label;
    const char* line1;
    const char* line2;
};

// Elements of a station-like orbit and of a 12-hour eccentric orbit, epoch
// 15 December 2026 12:00 UTC.
const Orbit kOrbits[] = {
    {"near-earth (SGP4)", "1 90001U 98067A   26349.50000000  .00001000  00000-0  10000-4 0  9995",
     "2 90001  51.6416 247.4627 0006703 130.5360 325.0288 15.50103472 12347"},
    {"deep-space (SDP4)", "1 90003U 98067A   26349.50000000  .00001000  00000-0  10000-4 0  9997",
     "2 90003  63.4000 120.0000 7200000 270.0000  20.0000  2.00600000 12348"},
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const ObserverRecord observer(GeodeticRecord(48.85 * 3.141592653589793 / 180, 2.35 * 3.141592653589793 / 180,
                                                 0.035));
    BenchTable table("Pass prediction over 24 hours (Paris)");
    for (const Orbit& o : kOrbits) {
        const TleRecord tle("bench", o.line1, o.line2);
        const PropagatorRecord prop(tle);
        const DateTimeTicks start = tle.epoch() + 3 * kTicksPerDay;
        const DateTimeTicks end = start + kTicksPerDay;
        long calls = 0;
        auto elevation = [&](int64_t t) {
            ++calls;
            return observer.lookAngle(prop.findPosition(t)).elevation;
        };
        size_t found = 0;
        const double search = bench::bestSeconds(rounds, [&] {
            calls = 0;
            const auto list = passes::predictPasses(elevation, start, end, 180);
            found = list.size();
            bench::keep(list);
        });
        const long perSearch = calls;
        const double bare = bench::bestSeconds(rounds, [&] {
            double sum = 0;
            for (long k = 0; k < perSearch; ++k) sum += elevation(start + k * 180 * kTicksPerSecond / 7);
            bench::keep(sum);
        });
        const double scan = bench::bestSeconds(std::max(1, rounds / 10), [&] {
            int up = 0;
            for (DateTimeTicks t = start; t < end; t += kTicksPerSecond) up += elevation(t) > 0;
            bench::keep(up);
        });
        std::printf("%s: %zu passes, %ld elevations per search\n", o.label, found, perSearch);
        table.add(std::string("24 h search, ") + o.label, search * 1e3, "as many bare elevations", bare * 1e3, "ms");
        table.add(std::string("24 h search, ") + o.label, search * 1e3, "1 s scan of 24 h", scan * 1e3, "ms");
    }
    table.print();
    return 0;
}
