// Stream fan-out throughput: one test radio without pacing streams through its
// hub to 1, 4 and 8 ports, each read by a thread of its own that touches every
// sample. Prints samples per second per port, CPU time per delivered sample,
// and memcpy bandwidth for comparison.
//
// Usage: stream_bench [seconds per run, default 3]
// The figures go to standard error with the prefix "stream_bench:"; the
// device's own lines (start-up, "outqueue is full" for every block that the
// unpaced radio produces beyond what the hub takes) go to standard output.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "radio/radiodevicefactory.h"
#include "radio/soapyradio.h"
#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"

namespace {

double cpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The test radio lives in the build tree beside the benchmarks.
void useTestRadio() {
    if (!getenv("SOAPY_SDR_PLUGIN_PATH")) {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (n > 0) {
            exe[n] = '\0';
            std::string dir(exe);
            dir = dir.substr(0, dir.rfind('/'));
            setenv("SOAPY_SDR_PLUGIN_PATH", (dir + "/../tests/simradio").c_str(), 1);
        }
    }
    if (!getenv("SOAPY_SDR_ROOT")) {
        mkdir("/tmp/orv-empty-soapy-root", 0755);
        setenv("SOAPY_SDR_ROOT", "/tmp/orv-empty-soapy-root", 1);
    }
}

double memcpyBandwidth() {
    const size_t bytes = 64u << 20;
    std::vector<char> a(bytes, 1), b(bytes);
    double t0 = wallSeconds();
    int rounds = 0;
    while (wallSeconds() - t0 < 1.0) {
        memcpy(b.data(), a.data(), bytes);
        a[rounds % bytes] = b[(rounds * 7) % bytes];
        rounds++;
    }
    return static_cast<double>(bytes) * rounds / (wallSeconds() - t0);
}

struct PortResult {
    uint64_t samples = 0;
    uint64_t blocks = 0;
    uint64_t gaps = 0;
};

void runPorts(int ports, double seconds) {
    std::string query = "driver=simradio,hw_serial=BENCH" + std::to_string(ports);
    SoapyRadio* r = new SoapyRadio(query.c_str(), nullptr, nullptr);
    std::string key = r->getKey();
    if (!r->isValid()) delete r;
    std::shared_ptr<RadioDevice> dev = RadioDeviceFactory::instance().findDevice(key.c_str());
    if (!dev) {
        fprintf(stderr, "no test radio (SOAPY_SDR_PLUGIN_PATH)\n");
        exit(1);
    }
    StreamHub* hub = StreamHubRegistry::instance().getHubForRadio(dev);
    std::vector<StreamHubPort*> list;
    for (int i = 0; i < ports; i++) list.push_back(hub->addPort(-1));

    std::atomic<bool> measuring{false}, done{false};
    std::vector<PortResult> results(ports);
    std::vector<std::thread> readers;
    std::atomic<float> sink{0};
    for (int i = 0; i < ports; i++) {
        readers.emplace_back([&, i] {
            CpxSampleQueue* q = list[i]->getDataQueue();
            uint64_t expect = 0;
            float acc = 0;
            while (!done) {
                CpxBlock* b = q->popFor(100);
                if (!b) continue;
                if (b->length > 0 && measuring) {
                    const TYPECPX* s = b->cpx();
                    for (uint32_t k = 0; k < b->length; k++) acc += s[k].re;
                    uint64_t first = static_cast<uint64_t>(s[0].re) + 32768ull * static_cast<uint64_t>(s[0].im);
                    if (results[i].blocks > 0 && first != expect) results[i].gaps++;
                    expect = first + b->length;
                    results[i].samples += b->length;
                    results[i].blocks++;
                }
                free_cpx_block(b);
            }
            sink = sink + acc;
        });
    }
    for (StreamHubPort* p : list) p->start(0, 2400000);
    sleepMs(500);  // past the start-up
    double c0 = cpuSeconds(), t0 = wallSeconds();
    measuring = true;
    sleepMs(static_cast<int64_t>(seconds * 1000));
    measuring = false;
    double c1 = cpuSeconds(), t1 = wallSeconds();
    for (StreamHubPort* p : list) p->stop();
    sleepMs(300);
    done = true;
    for (auto& t : readers) t.join();

    uint64_t total = 0, gaps = 0, minSamples = UINT64_MAX;
    for (const PortResult& pr : results) {
        total += pr.samples;
        gaps += pr.gaps;
        minSamples = std::min(minSamples, pr.samples);
    }
    const double wall = t1 - t0;
    fprintf(stderr, "stream_bench: %d port(s): %.1f Msamples/s per port (slowest %.1f), %.2f ns CPU per delivered sample, "
           "%llu gap(s) from dropped blocks\n",
           ports, total / wall / ports / 1e6, minSamples / wall / 1e6, (c1 - c0) / total * 1e9,
           static_cast<unsigned long long>(gaps));
    fflush(stderr);
    for (StreamHubPort* p : list) {
        hub->removePort(p->getName());
        delete p;
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    if (!(seconds > 0)) seconds = 3.0;
    useTestRadio();
    fprintf(stderr, "stream_bench: memcpy bandwidth: %.2f GB/s (%.0f Msamples/s of complex float)\n", memcpyBandwidth() / 1e9,
           memcpyBandwidth() / sizeof(TYPECPX) / 1e6);
    for (int ports : {1, 4, 8}) runPorts(ports, seconds);
    return 0;
}
