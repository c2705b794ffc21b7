// Throughput of IQData's bulk sample copies, frequency shift and power
// spectrum. Prints the figures; no pass/fail.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/fftwmt.h"
#include "duktape.h"
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void eval_or_die(duk_context* ctx, const char* code) {
    if (duk_peval_string(ctx, code) != 0) {
        fprintf(stderr, "script error: %s\n", duk_safe_to_string(ctx, -1));
        exit(1);
    }
    duk_pop(ctx);
}

// Calls the global function `name` `calls` times; answers seconds taken.
double time_calls(duk_context* ctx, const char* name, int calls) {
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
    double s = seconds_since(t0);
    duk_pop(ctx);
    return s;
}

void bench_copies(duk_context* ctx) {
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
        eval_or_die(ctx, setup);
        const double bytes = 8.0 * c.samples * c.calls;
        double tg = time_calls(ctx, "g", c.calls);
        double ts = time_calls(ctx, "s", c.calls);
        printf("getSamples %8d samples/call: %7.2f GB/s (%.0f calls/s)\n", c.samples, bytes / tg / 1e9,
               c.calls / tg);
        printf("setSamples %8d samples/call: %7.2f GB/s (%.0f calls/s)\n", c.samples, bytes / ts / 1e9,
               c.calls / ts);
    }
    eval_or_die(ctx, "iq = null; buf = null;");
    duk_gc(ctx, 0);
}

void bench_freqshift() {
    const uint32_t n = 1 << 20;
    IQData iq(nullptr, nullptr);
    iq.setLength(n);
    CpxBlock* b = iq.getBlock();
    b->sampleRate = 2400000;
    for (uint32_t i = 0; i < n; i++) b->cpx()[i] = TYPECPX{std::cos(i * 0.01f), std::sin(i * 0.01f)};
    iq.freqShift(1, 1000.0);  // warm-up
    const int reps = 40;
    auto t0 = Clock::now();
    for (int r = 0; r < reps; r++) iq.freqShift(1, 12500.0 + r);
    double s = seconds_since(t0);
    printf("freqShift: %.1f million samples/s (one core)\n", double(n) * reps / s / 1e6);
}

void bench_spectrum(duk_context* ctx) {
    const uint32_t n = 1 << 20;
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
        double ts = seconds_since(t0) / reps;

        // The raw transforms the same spectrum needs, one per segment: on one
        // cache-resident buffer, and over the block's own samples (which any
        // spectrum must read).
        TYPECPX* in = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * N));
        TYPECPX* out = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * N));
        fftwf_plan plan = FFTWMT::instance().PlanCreate(N, in, out, -1);
        for (int j = 0; j < N; j++) in[j] = TYPECPX{float(j % 7), float(j % 3)};
        t0 = Clock::now();
        for (int r = 0; r < reps; r++)
            for (int k = 0; k < iterations; k++) fftwf_execute(plan);
        double tf = seconds_since(t0) / reps;
        t0 = Clock::now();
        for (int r = 0; r < reps; r++)
            for (int k = 0; k < iterations; k++)
                fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex*>(b->cpx() + size_t(k) * N),
                                  reinterpret_cast<fftwf_complex*>(out));
        double tb = seconds_since(t0) / reps;
        FFTWMT::instance().PlanFree(plan);
        fftwf_free(in);
        fftwf_free(out);
        printf("powerSpectrum N=%4d over %u samples (%d segments): %.2f ms; raw FFTW %.2f ms hot (ratio %.2f), "
               "%.2f ms over the block (ratio %.2f)\n",
               N, n, iterations, ts * 1e3, tf * 1e3, ts / tf, tb * 1e3, ts / tb);
    }
    // The script method, object building included.
    eval_or_die(ctx,
                "var sp = new IQData('sp'); sp.setLength(1048576); sp.setSampleRate(2400000);"
                "var d = new Float32Array(2097152); for (var i = 0; i < d.length; i++) d[i] = Math.sin(i * 0.37);"
                "sp.setSamples(0, d); function p() { return sp.getPowerSpectrum(1024); }");
    time_calls(ctx, "p", 1);
    double t = time_calls(ctx, "p", 10) / 10;
    printf("getPowerSpectrum(1024) script method over 1048576 samples: %.2f ms\n", t * 1e3);
}

}  // namespace

// iqdata_bench [copies|freqshift|spectrum]: all parts without an argument.
int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    auto wanted = [&](const char* part) { return !only || strcmp(only, part) == 0; };
    duk_context* ctx = duk_create_heap_default();
    {
        js::ClassHolder<IQData> iqHolder(nullptr, ctx);
        js::ClassHolder<FloatData> fdHolder(nullptr, ctx);
        if (wanted("copies")) bench_copies(ctx);
        if (wanted("freqshift")) bench_freqshift();
        if (wanted("spectrum")) bench_spectrum(ctx);
        duk_destroy_heap(ctx);
    }
    return 0;
}
