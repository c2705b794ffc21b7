// Stream fan-out: the highest paced rate of the test radio at which a stream
// hub feeds 1 and 8 ports without losing a block, beside a direct read loop
// of a second test radio in the same run (one thread reading and touching
// every sample, no hub, no pacing), so that the signal generator's cost is
// in the anchor too and the ratio shows what the hub adds; and beside the
// same loop reading into new blocks of the hub's block size that a second
// thread frees, which shows the share of the block memory itself.
//
// A trial at rate R streams through the hub with the radio paced at R
// ("pace=realtime"), each port read by a thread of its own that checks every
// sample against the counter signal (the sample that must follow the one
// before). It passes when no port saw a sample out of order, the device and
// the hub reported no full queue, and the slowest port received at least
// 95 % of R. The table shows how many samples the ports checked in the
// confirming 8-port trial and how many of them were out of order. The search doubles R from a sixteenth of the
// direct rate while trials pass, bisects between the last pass and the first
// failure, and repeats the best passing rate once to confirm it.
//
// Usage: stream_bench [seconds per trial, default 1.5]
// The table goes to standard output; one line per trial to standard error.
// The program's own lines during the trials (start-up, full queues) are
// caught in a temporary file and counted.
#include <SoapySDR/Device.h>
#include <SoapySDR/Formats.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "benchtable.h"
#include "benchtiming.h"
#include "radio/radiodevicefactory.h"
#include "radio/soapydevices.h"
#include "radio/soapyradio.h"
#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"
#include "testradio.h"

namespace {

using bench::Clock;
using bench::secondsSince;

FILE* progress = stderr;  // standard error as it was before the trials

// The counter signal's sample index (mod 2^30) of a CF32 sample.
uint64_t counterIndex(const TYPECPX& s) { return static_cast<uint64_t>(s.re) + 32768ull * static_cast<uint64_t>(s.im); }

constexpr uint32_t kCounterMask = (1u << 30) - 1;

// How many of the n samples from s are not the counter values k0, k0 + 1, ...
// (mod 2^30). Written so that the compiler checks several samples at once:
// the check must cost the reader less than the hub it measures.
__attribute__((optimize("O3"))) uint32_t outOfOrder(const TYPECPX* s, uint32_t n, uint32_t k0) {
    uint32_t bad = 0;
    for (uint32_t k = 0; k < n; k++) {
        const float re = s[k].re, im = s[k].im;
        // Counter components lie in 0 ... 32767; anything else is out of order.
        const bool inRange = re >= 0.0f && re < 32768.0f && im >= 0.0f && im < 32768.0f;
        const uint32_t index =
            static_cast<uint32_t>(static_cast<int32_t>(inRange ? re : 0.0f)) +
            (static_cast<uint32_t>(static_cast<int32_t>(inRange ? im : 0.0f)) << 15);
        bad += !inRange || index != ((k0 + k) & kCounterMask);
    }
    return bad;
}

// Standard output and error of the process go to a temporary file while the
// object lives; lines() counts the lines holding a text since the last call.
class CaughtOutput {
public:
    CaughtOutput() {
        char path[] = "/tmp/orv-stream-bench-XXXXXX";
        m_fd = mkstemp(path);
        if (m_fd < 0) return;
        unlink(path);
        fcntl(m_fd, F_SETFL, O_APPEND);
        fflush(stdout);
        fflush(stderr);
        m_out = dup(1);
        m_err = dup(2);
        progress = fdopen(dup(m_err), "w");
        setvbuf(progress, nullptr, _IOLBF, 0);
        dup2(m_fd, 1);
        dup2(m_fd, 2);
    }
    ~CaughtOutput() {
        if (m_fd < 0) return;
        fflush(stdout);
        fflush(stderr);
        dup2(m_out, 1);
        dup2(m_err, 2);
        close(m_out);
        close(m_err);
        close(m_fd);
        fclose(progress);
        progress = stderr;
    }
    int lines(const char* text) {
        fflush(stdout);
        fflush(stderr);
        std::string all;
        char buf[65536];
        ssize_t n;
        while ((n = pread(m_fd, buf, sizeof(buf), static_cast<off_t>(m_read))) > 0) {
            all.append(buf, static_cast<size_t>(n));
            m_read += static_cast<size_t>(n);
        }
        int count = 0;
        for (size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) count++;
        return count;
    }

private:
    int m_fd = -1, m_out = -1, m_err = -1;
    size_t m_read = 0;
};

struct Direct {
    double samplesPerSecond = 0;
    double cpuNsPerSample = 0;
};

// One thread reads the test radio (no pacing, CF32 stream as the hub's
// stream loop asks) for about a second and touches every sample.
Direct directReadLoop() {
    SoapySDRDevice* dev = SoapyDevices::make("driver=simradio,hw_serial=DIRECT,signal=counter");
    if (!dev) {
        fprintf(stderr, "stream_bench: no test radio (SOAPY_SDR_PLUGIN_PATH)\n");
        exit(1);
    }
    SoapySDRStream* s = SoapySDRDevice_setupStream(dev, SOAPY_SDR_RX, SOAPY_SDR_CF32, nullptr, 0, nullptr);
    if (!s || SoapySDRDevice_activateStream(dev, s, 0, 0, 0) != 0) {
        fprintf(stderr, "stream_bench: direct stream failed\n");
        exit(1);
    }
    const size_t mtu = SoapySDRDevice_getStreamMTU(dev, s);
    std::vector<TYPECPX> buffer(mtu);
    float acc = 0;
    uint64_t total = 0;
    auto run = [&](double seconds) {
        total = 0;
        auto t0 = Clock::now();
        while (secondsSince(t0) < seconds) {
            void* buffs[] = {buffer.data()};
            int flags = 0;
            long long timeNs = 0;
            int got = SoapySDRDevice_readStream(dev, s, buffs, mtu, &flags, &timeNs, 1000000);
            if (got <= 0) continue;
            for (int k = 0; k < got; k++) acc += buffer[k].re;
            total += static_cast<uint64_t>(got);
        }
        return secondsSince(t0);
    };
    run(0.2);  // warm-up
    const double c0 = bench::cpuSeconds();
    const double wall = run(1.0);
    const double cpu = bench::cpuSeconds() - c0;
    bench::keep(acc);
    SoapySDRDevice_deactivateStream(dev, s, 0, 0);
    SoapySDRDevice_closeStream(dev, s);
    SoapyDevices::unmake(dev);
    return {static_cast<double>(total) / wall, cpu / static_cast<double>(total) * 1e9};
}

// The length of the blocks the device's stream loop fills at `rate`: a
// thirty-second of a second, in whole reads of the chunk it asks for.
uint32_t hubBlockLength(uint32_t rate) {
    uint64_t chunk = 1024;
    if (1024.0 / rate < 0.2) {
        chunk = 2048;
        for (int i = 0; i < 6 && static_cast<double>(chunk) / rate < 0.2; i++) chunk *= 2;
    }
    return static_cast<uint32_t>(std::max<uint64_t>(1, (rate / 32) / chunk) * chunk);
}

// One thread reads the test radio (no pacing) straight into new blocks of
// `length` samples and hands each to a second thread, which touches every
// sample and frees it: what any design that passes new blocks between
// threads pays, before a hub does anything.
double directBlockLoop(uint32_t length) {
    SoapySDRDevice* dev = SoapyDevices::make("driver=simradio,hw_serial=DIRECTBLOCKS,signal=counter");
    SoapySDRStream* s =
        dev ? SoapySDRDevice_setupStream(dev, SOAPY_SDR_RX, SOAPY_SDR_CF32, nullptr, 0, nullptr) : nullptr;
    if (!s || SoapySDRDevice_activateStream(dev, s, 0, 0, 0) != 0) {
        fprintf(stderr, "stream_bench: direct stream failed\n");
        exit(1);
    }
    const size_t mtu = SoapySDRDevice_getStreamMTU(dev, s);
    std::mutex lock;
    std::condition_variable changed;
    std::deque<CpxBlock*> handed;
    bool end = false;
    uint64_t consumed = 0;
    std::thread consumer([&] {
        float acc = 0;
        for (;;) {
            std::unique_lock<std::mutex> l(lock);
            changed.wait(l, [&] { return end || !handed.empty(); });
            if (handed.empty()) break;
            CpxBlock* b = handed.front();
            handed.pop_front();
            l.unlock();
            changed.notify_all();
            const TYPECPX* x = b->cpx();
            for (uint32_t k = 0; k < b->length; k++) acc += x[k].re;
            consumed += b->length;
            free_cpx_block(b);
        }
        bench::keep(acc);
    });
    auto t0 = Clock::now();
    double wall = 0;
    while ((wall = secondsSince(t0)) < 1.0) {
        CpxBlock* b = new_cpx_block(length, 1);
        if (!b) break;
        while (b->length < length) {
            void* buffs[] = {b->cpx() + b->length};
            int flags = 0;
            long long timeNs = 0;
            int got = SoapySDRDevice_readStream(dev, s, buffs, std::min<size_t>(mtu, length - b->length), &flags,
                                                &timeNs, 1000000);
            if (got < 0) {
                fprintf(stderr, "stream_bench: direct read failed\n");
                exit(1);
            }
            b->length += static_cast<uint32_t>(got);
        }
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return handed.size() < 10; });
        handed.push_back(b);
        l.unlock();
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> l(lock);
        end = true;
    }
    changed.notify_all();
    consumer.join();
    wall = secondsSince(t0);
    SoapySDRDevice_deactivateStream(dev, s, 0, 0);
    SoapySDRDevice_closeStream(dev, s);
    SoapyDevices::unmake(dev);
    return static_cast<double>(consumed) / wall;
}

struct PortCounts {
    std::atomic<uint64_t> samples{0};
    std::atomic<uint64_t> gaps{0};        // blocks with a sample out of order
    std::atomic<uint64_t> outOfOrder{0};  // samples that were not the one due
    std::atomic<bool> sawData{false};
    std::atomic<bool> sawEnd{false};
};

struct Trial {
    bool pass = false;
    double slowestShare = 0;  // the slowest port's samples / (rate x window)
    uint64_t gaps = 0;
    uint64_t checked = 0;     // samples checked one by one, all ports together
    uint64_t outOfOrder = 0;  // of them, those that were not the sample due
    double expected = 0;      // rate x window x ports: what the ports were due
    int fullLines = 0;
    double cpuNsPerSample = 0;
};

class FanOut {
public:
    FanOut(std::shared_ptr<RadioDevice> dev, CaughtOutput* caught, double window)
        : m_dev(dev), m_hub(StreamHubRegistry::instance().getHubForRadio(dev)), m_caught(caught), m_window(window) {}

    Trial run(int ports, uint32_t rate) {
        std::vector<StreamHubPort*> list;
        for (int i = 0; i < ports; i++) list.push_back(m_hub->addPort(-1));
        std::vector<PortCounts> counts(static_cast<size_t>(ports));
        std::atomic<bool> measuring{false}, done{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < ports; i++) {
            readers.emplace_back([&, i] {
                CpxSampleQueue* q = list[static_cast<size_t>(i)]->getDataQueue();
                PortCounts& c = counts[static_cast<size_t>(i)];
                // The counter value due next (mod 2^30).
                uint32_t due = 0;
                bool first = true;
                while (!done) {
                    CpxBlock* b = q->popFor(100);
                    if (!b) continue;
                    if (b->length == 0) {
                        c.sawEnd = true;
                    } else {
                        const TYPECPX* s = b->cpx();
                        if (first) due = static_cast<uint32_t>(counterIndex(s[0]));
                        const uint32_t bad = outOfOrder(s, b->length, due);
                        // Back in step after the last sample of the block.
                        due = bad ? static_cast<uint32_t>(counterIndex(s[b->length - 1]) + 1) & kCounterMask
                                  : (due + b->length) & kCounterMask;
                        if (measuring) {
                            if (bad) c.gaps++;
                            c.outOfOrder += bad;
                            c.samples += b->length;
                        }
                        first = false;
                        c.sawData = true;
                    }
                    free_cpx_block(b);
                }
            });
        }
        m_caught->lines("full");
        for (StreamHubPort* p : list) p->start(0, rate);
        const bool started = waitFor(5.0, [&] {
            for (const PortCounts& c : counts)
                if (!c.sawData) return false;
            return true;
        });
        Trial t;
        if (started) {
            sleepMs(200);  // past the first blocks
            m_caught->lines("full");
            const double c0 = bench::cpuSeconds();
            auto t0 = Clock::now();
            measuring = true;
            sleepMs(static_cast<int64_t>(m_window * 1000));
            measuring = false;
            const double wall = secondsSince(t0);
            const double cpu = bench::cpuSeconds() - c0;
            t.fullLines = m_caught->lines("full");
            uint64_t slowest = UINT64_MAX, total = 0;
            for (const PortCounts& c : counts) {
                slowest = std::min<uint64_t>(slowest, c.samples);
                total += c.samples;
                t.gaps += c.gaps;
                t.outOfOrder += c.outOfOrder;
            }
            t.checked = total;
            t.expected = static_cast<double>(rate) * wall * ports;
            t.slowestShare = static_cast<double>(slowest) / (static_cast<double>(rate) * wall);
            t.cpuNsPerSample = total ? cpu / static_cast<double>(total) * 1e9 : 0;
            t.pass = t.gaps == 0 && t.outOfOrder == 0 && t.fullLines == 0 && t.slowestShare >= 0.95;
        }
        for (StreamHubPort* p : list) p->stop();
        // The device's stream ends with an empty block that reaches every port
        // with room for it; a port whose queue was full when it came (a trial
        // that lost blocks) has ended once the device has stopped and the
        // hub and that port hold nothing more, for a while.
        auto over = [&] {
            if (m_dev->isStreaming() || !m_hub->getInput()->isEmpty()) return false;
            for (size_t i = 0; i < counts.size(); i++)
                if (!counts[i].sawEnd && !list[i]->getDataQueue()->isEmpty()) return false;
            return true;
        };
        auto t0 = Clock::now();
        double quiet = -1;
        const bool ended = waitFor(10.0, [&] {
            bool all = true;
            for (const PortCounts& c : counts) all = all && c.sawEnd;
            if (all) return true;
            if (!over()) {
                quiet = -1;
                return false;
            }
            if (quiet < 0) quiet = secondsSince(t0);
            return secondsSince(t0) - quiet > 0.5;
        });
        done = true;
        for (auto& r : readers) r.join();
        for (StreamHubPort* p : list) {
            m_hub->removePort(p->getName());
            delete p;
        }
        if (!started || !ended) {
            fprintf(progress, "stream_bench: the stream did not %s within its deadline\n", started ? "end" : "start");
            exit(1);
        }
        return t;
    }

private:
    template <typename F>
    static bool waitFor(double seconds, F ready) {
        auto t0 = Clock::now();
        while (!ready()) {
            if (secondsSince(t0) > seconds) return false;
            sleepMs(5);
        }
        return true;
    }

    std::shared_ptr<RadioDevice> m_dev;
    StreamHub* m_hub;
    CaughtOutput* m_caught;
    double m_window;
};

struct SearchResult {
    uint32_t rate = 0;       // 0: no rate passed
    bool atCeiling = false;  // no rate failed: the figure is a lower bound
    Trial trial;
};

// Blocks are a thirty-second of a second each and a failing trial can fill
// every queue (8 ports and the device's, 10 blocks each): 90 blocks of
// rate / 4 bytes stay within about 6 GB below this rate.
constexpr double kSearchCeiling = 268435456.0;

SearchResult highestLosslessRate(FanOut& fan, int ports, double directRate) {
    auto attempt = [&](uint32_t rate) {
        Trial t = fan.run(ports, rate);
        fprintf(progress,
                "stream_bench: %d port(s) at %7.2f Msamples/s: %s (samples out of order %llu, full-queue "
                "lines %d, slowest port %.1f %% of the rate)\n",
                ports, rate / 1e6, t.pass ? "pass" : "FAIL", static_cast<unsigned long long>(t.outOfOrder),
                t.fullLines, 100.0 * t.slowestShare);
        return t;
    };
    const double ceiling = std::min(kSearchCeiling, 2.0 * directRate);
    uint32_t lo = 0, hi = 0;
    SearchResult best;
    for (double r = std::max(250000.0, directRate / 16); r <= ceiling; r *= 2) {
        const uint32_t rate = static_cast<uint32_t>(r);
        Trial t = attempt(rate);
        if (!t.pass) {
            hi = rate;
            break;
        }
        lo = rate;
        best = {rate, false, t};
    }
    if (lo == 0) {
        // Even the first rate lost blocks: look further down.
        for (uint32_t rate = hi / 2; rate >= 250000 && lo == 0; rate /= 2) {
            Trial t = attempt(rate);
            if (t.pass) {
                lo = rate;
                best = {rate, false, t};
            } else {
                hi = rate;
            }
        }
        if (lo == 0) return best;
    }
    for (int i = 0; i < 4 && hi != 0 && hi - lo > lo / 32; i++) {
        const uint32_t mid = lo + (hi - lo) / 2;
        Trial t = attempt(mid);
        if (t.pass) {
            lo = mid;
            best = {mid, false, t};
        } else {
            hi = mid;
        }
    }
    // A rate that passed once by luck does not count: it must pass again.
    for (int i = 0; i < 3 && best.rate != 0; i++) {
        Trial t = attempt(best.rate);
        if (t.pass) {
            best.trial = t;
            best.atCeiling = hi == 0 && i == 0;
            return best;
        }
        best.rate = static_cast<uint32_t>(best.rate * 0.85);
    }
    return SearchResult{};
}

// memcpy of 64 MiB buffers for about a second, in samples of complex float per second.
double memcpySamplesPerSecond() {
    const size_t bytes = 64u << 20;
    std::vector<char> a(bytes, 1), b(bytes);
    void* (*volatile copy)(void*, const void*, size_t) = memcpy;
    copy(b.data(), a.data(), bytes);
    int rounds = 0;
    auto t0 = Clock::now();
    while (secondsSince(t0) < 1.0) {
        copy(b.data(), a.data(), bytes);
        rounds++;
    }
    return static_cast<double>(bytes) * rounds / secondsSince(t0) / sizeof(TYPECPX);
}

}  // namespace

int main(int argc, char** argv) {
    double window = argc > 1 ? atof(argv[1]) : 1.5;
    if (!(window > 0.1) || window > 60) window = 1.5;
    bench::useTestRadio();
    const Direct direct = directReadLoop();
    const double memcpyRate = memcpySamplesPerSecond();
    fprintf(stderr, "stream_bench: direct read loop %.1f Msamples/s, memcpy %.1f Msamples/s\n",
            direct.samplesPerSecond / 1e6, memcpyRate / 1e6);

    SearchResult one, eight;
    {
        CaughtOutput caught;
        SoapyRadio* r = new SoapyRadio("driver=simradio,hw_serial=HUB,signal=counter,pace=realtime", nullptr, nullptr);
        const std::string key = r->getKey();
        if (!r->isValid()) delete r;
        std::shared_ptr<RadioDevice> dev = RadioDeviceFactory::instance().findDevice(key.c_str());
        if (!dev) {
            fprintf(progress, "stream_bench: no test radio (SOAPY_SDR_PLUGIN_PATH)\n");
            return 1;
        }
        FanOut fan(dev, &caught, window);
        one = highestLosslessRate(fan, 1, direct.samplesPerSecond);
        eight = highestLosslessRate(fan, 8, direct.samplesPerSecond);
    }

    BenchTable table("Stream hub fan-out, test radio paced (\"pace=realtime\"), " + std::to_string(window) +
                     " s per trial (ratio = figure / anchor)");
    const std::string anchor = "direct read loop, one thread, no pacing";
    for (auto* r : {&one, &eight}) {
        const int ports = r == &one ? 1 : 8;
        const std::string what = std::to_string(ports) + (ports == 1 ? " port" : " ports");
        if (r->rate == 0) {
            table.addWithoutAnchor(what + ": highest rate without a lost block", 0, "Msamples/s", "no rate passed");
            continue;
        }
        const std::string figure = what + (r->atCeiling ? ": rate without a lost block (the search's ceiling)"
                                                        : ": highest rate without a lost block");
        table.add(figure, r->rate / 1e6, anchor, direct.samplesPerSecond / 1e6, "Msamples/s");
        const uint32_t length = hubBlockLength(r->rate);
        table.add(figure, r->rate / 1e6,
                  "direct read into new blocks of " + std::to_string(length) + ", freed by a 2nd thread",
                  directBlockLoop(length) / 1e6, "Msamples/s");
        table.add(what + ": CPU per delivered sample at that rate", r->trial.cpuNsPerSample,
                  "direct read loop, CPU per sample", direct.cpuNsPerSample, "ns");
    }
    if (eight.rate != 0) {
        table.add("8 ports: samples delivered, all ports together", 8 * eight.rate / 1e6,
                  "memcpy of 64 MiB, complex float samples", memcpyRate / 1e6, "Msamples/s");
        table.add("8 ports: samples checked one by one in the confirming trial, " +
                      std::to_string(eight.trial.outOfOrder) + " out of counter order",
                  eight.trial.checked / 1e6, "rate x trial x 8 ports", eight.trial.expected / 1e6, "Msamples");
    }
    table.print();
    return 0;
}
