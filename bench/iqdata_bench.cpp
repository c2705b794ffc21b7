// IQData's bulk sample copies, frequency shift and power spectrum, each beside
// a plain reference measured in the same run:
//   - getSamples / setSamples beside memcpy of the same bytes, call for call;
//   - freqShift beside liquid-dsp's NCO mixing the same buffer;
//   - powerSpectrum beside the raw FFTW transforms the same spectrum needs.
//   - freed blocks in a task: 200 temporary blocks with 100,000 objects held
//     beside the same in an empty heap, and 20,000 blocks dropped at once
//     beside 5,000 dropped four times (the collections these drops ask for
//     are paced per task, so both figures stay near their anchors).
//     iqdata_bench [copies|freqshift|spectrum|freed]     (all parts without an argument)
#include <unistd.h>

#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fftwmt.h"
#include "benchtable.h"
#include "benchtiming.h"
#include "scriptclock.h"
#include "duktape.h"
#include "js/jstaskset.h"
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"
#include "js/sharedmapstore.h"
#include "js/vmsystem.h"

namespace {

using bench::Clock;
using bench::secondsSince;

void evalOrDie(duk_context* ctx, const char* code) {
    if (duk_peval_string(ctx, code) != 0) {
        fprintf(stderr, "script error: %s\n", duk_safe_to_string(ctx, -1));
        exit(1);
    }
    duk_pop(ctx);
}

// Calls the global function `name` `calls` times; answers the seconds taken.
double timeCalls(duk_context* ctx, const char* name, int calls) {
    duk_get_global_string(ctx, name);
    auto t0 = Clock::now();
    for (int i = 0; i < calls; i++) {
        duk_dup(ctx, -1);
        if (duk_pcall(ctx, 0) != 0) {
            fprintf(stderr, "call error: %s\n", duk_safe_to_string(ctx, -1));
            exit(1);
        }
        duk_pop(ctx);
    }
    double s = secondsSince(t0);
    duk_pop(ctx);
    return s;
}

// memcpy of `bytes` between two buffers of that size, `calls` times.
double timeMemcpy(size_t bytes, int calls) {
    std::vector<char> src(bytes, 1), dst(bytes, 0);
    // Through a volatile pointer, so that no call is folded away.
    void* (*volatile copy)(void*, const void*, size_t) = memcpy;
    copy(dst.data(), src.data(), bytes);
    auto t0 = Clock::now();
    for (int i = 0; i < calls; i++) copy(dst.data(), src.data(), bytes);
    double s = secondsSince(t0);
    bench::keep(dst[bytes / 2]);
    return s;
}

void benchCopies(duk_context* ctx, BenchTable& table) {
    struct Case {
        int samples;
        int calls;
    } cases[] = {{1 << 20, 200}, {1 << 14, 20000}, {1024, 100000}};
    for (const Case& c : cases) {
        char setup[512];
        snprintf(setup, sizeof(setup),
                 "var iq = new IQData('bench'); iq.setLength(%d); var buf = new Float32Array(%d);"
                 "function g() { return iq.getSamples(0, buf); }"
                 "function s() { return iq.setSamples(0, buf); }",
                 c.samples, 2 * c.samples);
        evalOrDie(ctx, setup);
        const size_t bytes = sizeof(TYPECPX) * static_cast<size_t>(c.samples);
        const double total = static_cast<double>(bytes) * c.calls / 1e9;
        timeCalls(ctx, "g", c.calls / 10);  // warm-up
        const double tg = timeCalls(ctx, "g", c.calls);
        const double ts = timeCalls(ctx, "s", c.calls);
        const double tm = timeMemcpy(bytes, c.calls);
        const std::string size = std::to_string(c.samples) + " samples/call";
        const std::string anchor = "memcpy " + std::to_string(bytes) + " bytes/call";
        table.add("getSamples " + size, total / tg, anchor, total / tm, "GB/s");
        table.add("setSamples " + size, total / ts, anchor, total / tm, "GB/s");
    }
    evalOrDie(ctx, "iq = null; buf = null;");
    duk_gc(ctx, 0);
}

void benchFreqShift(BenchTable& table) {
    const uint32_t n = 1 << 20;
    const double rate = 2400000.0;
    IQData iq(nullptr, nullptr);
    iq.setLength(n);
    CpxBlock* b = iq.getBlock();
    b->sampleRate = static_cast<uint64_t>(rate);
    for (uint32_t i = 0; i < n; i++) b->cpx()[i] = TYPECPX{std::cos(i * 0.01f), std::sin(i * 0.01f)};
    const int reps = 40;
    iq.freqShift(1, 1000.0);  // warm-up
    auto t0 = Clock::now();
    for (int r = 0; r < reps; r++) iq.freqShift(1, 12500.0 + r);
    const double ts = secondsSince(t0);

    // The same buffer, mixed by liquid's table oscillator at the same frequencies.
    auto* x = reinterpret_cast<liquid_float_complex*>(b->cpx());
    nco_crcf nco = nco_crcf_create(LIQUID_NCO);
    nco_crcf_set_frequency(nco, static_cast<float>(2.0 * M_PI * 1000.0 / rate));
    nco_crcf_mix_block_up(nco, x, x, n);  // warm-up
    t0 = Clock::now();
    for (int r = 0; r < reps; r++) {
        nco_crcf_set_frequency(nco, static_cast<float>(2.0 * M_PI * (12500.0 + r) / rate));
        nco_crcf_mix_block_up(nco, x, x, n);
    }
    const double tl = secondsSince(t0);
    nco_crcf_destroy(nco);
    const double samples = static_cast<double>(n) * reps / 1e6;
    table.add("freqShift, 1048576 samples/call", samples / ts, "liquid nco_crcf_mix_block_up, same buffer",
              samples / tl, "Msamples/s");
}

void benchSpectrum(duk_context* ctx, BenchTable& table) {
    const uint32_t n = 1 << 20;
    double rawOverBlock1024 = 0;
    for (int N : {256, 1024, 4096}) {
        IQData iq(nullptr, nullptr);
        iq.setLength(n);
        CpxBlock* b = iq.getBlock();
        b->sampleRate = 2400000;
        for (uint32_t i = 0; i < n; i++) b->cpx()[i] = TYPECPX{std::cos(i * 0.3f), std::sin(i * 0.7f)};
        std::vector<float> a(N), mx(N), mn(N);
        int iterations = 0;
        iq.powerSpectrum(a.data(), mx.data(), mn.data(), N, &iterations, 0, 0);  // builds the plans
        const int reps = 10;
        auto t0 = Clock::now();
        for (int r = 0; r < reps; r++) iq.powerSpectrum(a.data(), mx.data(), mn.data(), N, &iterations, 0, 0);
        const double ts = secondsSince(t0) / reps;

        // The raw transforms the same spectrum needs, one per segment, over
        // the block's own samples (which any spectrum must read).
        TYPECPX* in = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * N));
        TYPECPX* out = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * N));
        fftwf_plan plan = FFTWMT::instance().PlanCreate(N, in, out, -1);
        t0 = Clock::now();
        for (int r = 0; r < reps; r++)
            for (int k = 0; k < iterations; k++)
                fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex*>(b->cpx() + size_t(k) * N),
                                  reinterpret_cast<fftwf_complex*>(out));
        const double tb = secondsSince(t0) / reps;
        FFTWMT::instance().PlanFree(plan);
        fftwf_free(in);
        fftwf_free(out);
        if (N == 1024) rawOverBlock1024 = tb;
        table.add("powerSpectrum N=" + std::to_string(N) + " over 1048576 samples", ts * 1e3,
                  "FFTW, " + std::to_string(iterations) + " transforms of the block", tb * 1e3, "ms");
    }
    // The script method, result objects included.
    evalOrDie(ctx,
              "var sp = new IQData('sp'); sp.setLength(1048576); sp.setSampleRate(2400000);"
              "var d = new Float32Array(2097152); for (var i = 0; i < d.length; i++) d[i] = Math.sin(i * 0.37);"
              "sp.setSamples(0, d); function p() { return sp.getPowerSpectrum(1024); }");
    timeCalls(ctx, "p", 1);
    const double t = timeCalls(ctx, "p", 10) / 10;
    table.add("getPowerSpectrum(1024) script call", t * 1e3, "FFTW, the same transforms of the block",
              rawOverBlock1024 * 1e3, "ms");
}

// Best of three of each figure, in microseconds, stored in the shared map "iqdata_bench".
const char* kFreedBlocks = R"JS(
function bestOf3(f) { var b = Infinity; for (var r = 0; r < 3; r++) b = Math.min(b, f()); return b; }
function temporaries() {
    var t0 = nowUs(), batches = 0;
    do {
        for (var i = 0; i < 200; i++) { var d = new IQData(); d.setLength(1024); d = null; }
        batches++;
    } while (nowUs() - t0 < 200000);
    return (nowUs() - t0) / batches;
}
function drop(n) {
    var a = [];
    for (var i = 0; i < n; i++) { var d = new IQData(); d.setLength(1024); a.push(d); }
    d = null;
    var t0 = nowUs();
    a = null;
    return nowUs() - t0;
}
var m = new SharedMap("iqdata_bench");
m.store("temp_empty", bestOf3(temporaries));
m.store("drop_small", bestOf3(function () { return drop(5000) + drop(5000) + drop(5000) + drop(5000); }));
m.store("drop_large", bestOf3(function () { return drop(20000); }));
var held = [];
for (var i = 0; i < 100000; i++) held.push({i: i});
m.store("temp_held", bestOf3(temporaries));
)JS";

void benchFreedBlocks(BenchTable& table) {
    VMSystem::instance();
    char dir[] = "/tmp/orv-iqbench-XXXXXX";
    if (!mkdtemp(dir)) return;
    const std::string path = std::string(dir) + "/freed.js";
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return;
    fputs(kFreedBlocks, f);
    fclose(f);
    bench::ScriptClockInstaller clock;
    JSTaskSet& set = JSTaskSet::instance();
    set.createTask("freed", path.c_str(), {}, nullptr, &clock, false);
    while (set.hasTasks()) sleepMs(10);
    remove(path.c_str());
    rmdir(dir);
    SharedMapStore* results = shared_map_get_store("iqdata_bench", false);
    auto figure = [&](const char* key) {
        std::string v;
        return results && results->get(key, v) ? atof(v.c_str()) / 1e3 : -1.0;
    };
    const double small = figure("drop_small");
    const double large = figure("drop_large");
    if (large < 0 || small < 0) {
        fprintf(stderr, "the freed-blocks script stored no figures\n");
        return;
    }
    table.add("200 temporary IQData(1024), 100,000 objects held", figure("temp_held"),
              "the same in an empty heap", figure("temp_empty"), "ms");
    table.add("20,000 IQData(1024) dropped at once", large, "5,000 dropped four times", small, "ms");
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    auto wanted = [&](const char* part) { return !only || strcmp(only, part) == 0; };
    BenchTable table("IQData (one core; ratio = figure / anchor: above 1 is faster for rates, slower for times)");
    duk_context* ctx = duk_create_heap_default();
    {
        js::ClassHolder<IQData> iqHolder(nullptr, ctx);
        js::ClassHolder<FloatData> fdHolder(nullptr, ctx);
        if (wanted("copies")) benchCopies(ctx, table);
        if (wanted("freqshift")) benchFreqShift(table);
        if (wanted("spectrum")) benchSpectrum(ctx, table);
        duk_destroy_heap(ctx);
    }
    if (wanted("freed")) benchFreedBlocks(table);
    table.print();
    return 0;
}
