// Runs one signal-processing object of the dsp layer over samples read from
// standard input (complex float32 pairs) and writes its results to standard
// output as float32, for the numpy checks of tests/scripts/dsp:
//     dspprobe spectrum N limit       average, max-hold, min-hold (N each)
//     dspprobe ac n                   the n normalised lag values
//     dspprobe subband rate offset relbw d count pieces
//                                     at most count output samples, the input
//                                     handed over in `pieces` calls
// A line on standard error gives the counts ("segments K", "factor F",
// "samples M"). Answers 0, 1 when the object refuses, 2 for a bad command.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/autocorrelation.h"
#include "dsp/powerspectrum.h"
#include "dsp/subbandextractor.h"

namespace {

[[noreturn]] void usage() {
    fprintf(stderr,
            "usage: dspprobe spectrum N limit | ac n | subband rate offset relbw d count pieces  (< cf32)\n");
    exit(2);
}

[[noreturn]] void refused(const char* what) {
    fprintf(stderr, "dspprobe: %s refused\n", what);
    exit(1);
}

std::vector<TYPECPX> read_samples() {
    std::vector<char> bytes;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), stdin)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    std::vector<TYPECPX> x(bytes.size() / sizeof(TYPECPX));
    if (!x.empty()) memcpy(x.data(), bytes.data(), x.size() * sizeof(TYPECPX));
    return x;
}

void write_floats(const float* v, size_t n) {
    if (n > 0 && fwrite(v, sizeof(float), n, stdout) != n) {
        fprintf(stderr, "dspprobe: cannot write the results\n");
        exit(1);
    }
}

long number(const char* text) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (!end || *end) usage();
    return v;
}

double real(const char* text) {
    char* end = nullptr;
    const double v = strtod(text, &end);
    if (!end || *end) usage();
    return v;
}

int spectrum(int n, long limit) {
    std::vector<TYPECPX> x = read_samples();
    if (limit < 0 || static_cast<size_t>(limit) > x.size()) usage();
    PowerSpectrum ps;
    if (!ps.configure(n)) refused("spectrum");
    std::vector<float> avg(n), maxh(n), minh(n);
    const int segments = ps.process(x.data(), static_cast<uint64_t>(limit), avg.data(), maxh.data(), minh.data());
    fprintf(stderr, "segments %d\n", segments);
    write_floats(avg.data(), avg.size());
    write_floats(maxh.data(), maxh.size());
    write_floats(minh.data(), minh.size());
    return 0;
}

int autocorrelation(int n) {
    std::vector<TYPECPX> x = read_samples();
    Autocorrelation ac;
    if (!ac.configure(n)) refused("ac");
    std::vector<float> v(n);
    float factor = 0.0f;
    const int segments = ac.process(x.data(), static_cast<uint32_t>(x.size()), v.data(), &factor);
    fprintf(stderr, "segments %d factor %.9g\n", segments, static_cast<double>(factor));
    write_floats(v.data(), v.size());
    return 0;
}

int subband(double rate, float offset, float relBandwidth, int d, long count, long pieces) {
    if (count < 0 || pieces < 1) usage();
    std::vector<TYPECPX> x = read_samples();
    SubBandExtractor band;
    if (!band.configure(rate, offset, relBandwidth, d)) refused("subband");
    std::vector<TYPECPX> out(static_cast<size_t>(count));
    const uint32_t room = static_cast<uint32_t>(count);
    uint32_t made = 0;
    const size_t n = x.size();
    for (long i = 0; i < pieces; i++) {
        const size_t from = n * static_cast<size_t>(i) / static_cast<size_t>(pieces);
        const size_t to = n * static_cast<size_t>(i + 1) / static_cast<size_t>(pieces);
        made += band.process(x.data() + from, static_cast<uint32_t>(to - from), out.data() + made, room - made);
    }
    made += band.flush(out.data() + made, room - made);
    fprintf(stderr, "samples %u\n", made);
    write_floats(reinterpret_cast<const float*>(out.data()), 2 * static_cast<size_t>(made));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    const std::string what = argv[1];
    if (what == "spectrum" && argc == 4) return spectrum(static_cast<int>(number(argv[2])), number(argv[3]));
    if (what == "ac" && argc == 3) return autocorrelation(static_cast<int>(number(argv[2])));
    if (what == "subband" && argc == 8)
        return subband(real(argv[2]), static_cast<float>(real(argv[3])), static_cast<float>(real(argv[4])),
                       static_cast<int>(number(argv[5])), number(argv[6]), number(argv[7]));
    usage();
}
