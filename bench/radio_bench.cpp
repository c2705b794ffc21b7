// Capture throughput from the test radio (no pacing): direct captures of 10
// million samples with CS16 and CF32 native formats, a multi-frequency CS16
// capture and a sub-band capture of the same input, beside a plain memcpy
// of the same bytes. Figures in samples per second, best of three runs.
// The radio hands out its counter signal, the cheapest it makes, so that
// the figures show the capture path rather than the signal generator.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "js/objects/jsradio.h"
#include "js/vmsystem.h"
#include "radio/radiodevicefactory.h"
#include "radio/soapyradio.h"

namespace {

constexpr uint32_t kSamples = 10000000;

double best_seconds(const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

void report(const char* what, uint64_t samples, double seconds, size_t bytesPerSample) {
    printf("%-44s %8.1f Msamples/s  (%7.1f MB/s, %.3f s)\n", what, samples / seconds / 1e6,
           samples * bytesPerSample / seconds / 1e6, seconds);
    fflush(stdout);
}

SoapyRadio* open_radio(const std::string& query) {
    SoapyRadio* r = new SoapyRadio(query.c_str(), nullptr, nullptr);
    if (!r->isValid()) {
        fprintf(stderr, "cannot open %s\n", query.c_str());
        exit(1);
    }
    return r;
}

}  // namespace

int main() {
    // The test radio only, from the build tree beside this program.
    if (!getenv("SOAPY_SDR_PLUGIN_PATH")) {
        std::string dir = getExecutableDirectory() + "/../tests/simradio";
        setenv("SOAPY_SDR_PLUGIN_PATH", dir.c_str(), 1);
        char root[] = "/tmp/orv-bench-soapy-XXXXXX";
        if (mkdtemp(root)) setenv("SOAPY_SDR_ROOT", root, 1);
    }
    VMSystem::instance();
    SoapyRadio* cs16 = open_radio("driver=simradio,hw_serial=BENCH16,format=CS16,signal=counter");
    SoapyRadio* cf32 = open_radio("driver=simradio,hw_serial=BENCH32,format=CF32,signal=counter");

    printf("capture of %u samples from the test radio (MTU 65536, no pacing)\n", kSamples);
    std::vector<TYPECPX> src(kSamples), dst(kSamples);
    memset(src.data(), 1, src.size() * sizeof(TYPECPX));
    double s = best_seconds([&] { memcpy(dst.data(), src.data(), src.size() * sizeof(TYPECPX)); });
    report("memcpy of the same bytes (8 bytes/sample)", kSamples, s, sizeof(TYPECPX));

    for (auto& c : {std::make_pair("Capture, CS16 native, CF32 stream", cs16),
                    std::make_pair("Capture, CF32 native, CF32 stream", cf32)}) {
        s = best_seconds([&] {
            CpxBlock* b = c.second->capture(kSamples);
            if (!b || b->length != kSamples) fprintf(stderr, "short capture\n");
            free_cpx_block(b);
        });
        report(c.first, kSamples, s, sizeof(TYPECPX));
    }

    s = best_seconds([&] {
        tune_request step{1, 0, 100000000, kSamples - 1, 0};
        CS16SampleQueue q("", 1);
        if (!cs16->multiCaptureCS16(&q, &step, 1)) fprintf(stderr, "multi-capture failed\n");
        while (CS16Block* b = q.tryPop()) {
            free_sample_buffer(b->samples);
            free(b);
        }
    });
    report("multiCapture, CS16 native, CS16 stream", kSamples, s, 4);

    // The same input through the sub-band path: shift, filter and decimate by 8.
    const int d = 8;
    const int count = static_cast<int>((kSamples - 32768) / d);
    float rel = 0;
    JSRadio::subBandDecimation(2000000.0f, 250000, &rel);
    s = best_seconds([&] {
        CpxBlock* b = cs16->captureSubBand(count, d, 100000.0f, rel);
        if (!b || b->length != static_cast<uint32_t>(count)) fprintf(stderr, "short sub-band capture\n");
        free_cpx_block(b);
    });
    report("captureSubBand (d = 8), input samples", kSamples, s, sizeof(TYPECPX));
    return 0;
}
