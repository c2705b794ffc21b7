// Propagations per second of the SGP4/SDP4 propagator on one core, for a
// near-earth set, a half-day resonant set and a one-day resonant set, beside
// python-sgp4 propagating the same sets to the same times in the same run
// (bench/sat_bench_ref.py, started with /usr/bin/python3). Times spread over
// one day after the epoch; best of three runs.
//   sat_bench [propagations per set]     (default 2,000,000)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchtable.h"
#include "benchtiming.h"
#include "satellites/earthframe.h"
#include "satellites/observerrecord.h"
#include "satellites/propagatorrecord.h"
#include "satellites/tlerecord.h"

#ifndef ORV_BENCH_SOURCE_DIR
#define ORV_BENCH_SOURCE_DIR "bench"
#endif

namespace {

struct Set {
    const char* kind;
    const char* l1;
    const char* l2;
};

const Set kSets[] = {
    {"sgp4-near-earth", "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927",
     "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537"},
    {"sdp4-half-day", "1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813",
     "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656"},
    {"sdp4-one-day", "1 24208U 96044A   06177.04061740 -.00000094  00000-0  10000-3 0  1600",
     "2 24208   3.8536  80.0121 0026640 311.0977  48.3000  1.00778054 36119"},
};
constexpr double kSpanMinutes = 1440.0;

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 2000000;
    if (count <= 0) {
        std::fprintf(stderr, "sat_bench: bad count\n");
        return 1;
    }
    // python-sgp4 is far slower: give it a tenth of the work.
    const long refCount = count / 10 > 0 ? count / 10 : 1;
    std::string input;
    for (const Set& s : kSets)
        input += std::string(s.kind) + "\t" + s.l1 + "\t" + s.l2 + "\t" + std::to_string(kSpanMinutes) + "\t" +
                 std::to_string(refCount) + "\n";
    const std::string in = "/tmp/sat_bench_ref_input.txt";
    FILE* f = std::fopen(in.c_str(), "w");
    if (!f) return 1;
    std::fputs(input.c_str(), f);
    std::fclose(f);
    const std::string cmd =
        std::string("taskset -c 0 /usr/bin/python3 ") + ORV_BENCH_SOURCE_DIR + "/sat_bench_ref.py < " + in;
    std::vector<double> reference(3, -1.0);
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char kind[64];
        double rate;
        while (std::fscanf(p, "%63s %lf", kind, &rate) == 2)
            for (size_t i = 0; i < 3; ++i)
                if (std::string(kind) == kSets[i].kind) reference[i] = rate;
        pclose(p);
    }
    std::remove(in.c_str());

    BenchTable table("SGP4/SDP4 propagations per second, one core (anchor: python-sgp4, same sets and times)");
    for (size_t i = 0; i < 3; ++i) {
        const PropagatorRecord prop{TleRecord("", kSets[i].l1, kSets[i].l2)};
        const double seconds = bench::bestSeconds(3, [&] {
            for (long k = 0; k < count; ++k) {
                const EciRecord e = prop.findPosition(kSpanMinutes * static_cast<double>(k) / count);
                bench::keep(e);
            }
        });
        const double rate = count / seconds;
        if (reference[i] > 0)
            table.add(std::string(kSets[i].kind) + " propagations", rate, "python-sgp4", reference[i], "1/s");
        else
            table.addWithoutAnchor(std::string(kSets[i].kind) + " propagations", rate, "1/s", "python-sgp4 not run");
    }
    // A look angle (position, sidereal time, topocentric rotation) per step.
    {
        const PropagatorRecord prop{TleRecord("", kSets[0].l1, kSets[0].l2)};
        const ObserverRecord obs(GeodeticRecord(0.9, 0.1, 0.05));
        const DateTimeTicks epoch = prop.elements().epoch();
        const double seconds = bench::bestSeconds(3, [&] {
            for (long k = 0; k < count; ++k) {
                const LookAngleRecord l = obs.lookAngle(prop.findPosition(epoch + k * 43200));
                bench::keep(l);
            }
        });
        table.addWithoutAnchor("near-earth look angles", count / seconds, "1/s", "no like-for-like reference");
    }
    table.print();
    return 0;
}
