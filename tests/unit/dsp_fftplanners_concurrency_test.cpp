// Every signal-processing object that holds FFT plans (its own through the
// plan manager, or inside a liquid-dsp object) made, used and dropped by
// eight threads at once. The planner is not thread-safe, and neither
// sanitizer sees inside it: the planner's entry points are wrapped in this
// program, and every call made while the caller does not hold the plan
// manager's lock is counted.
#include <dlfcn.h>
#include <fftw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "base/fftwmt.h"
#include "dsp/autocorrelation.h"
#include "dsp/banddecomposer.h"
#include "dsp/decimatingfilter.h"
#include "dsp/fastfir.h"
#include "dsp/fftshiftfilter.h"
#include "dsp/fskmodulator.h"
#include "dsp/matchedfilter.h"
#include "dsp/overlapsavechannelbank.h"
#include "dsp/polyphasefilterbank.h"
#include "dsp/powerspectrum.h"
#include "dsp/rayleighbinbank.h"
#include "dsp/spectrumblock.h"
#include "dsp/spectrumchangedetector.h"
#include "dsp/subbandextractor.h"
#include "dsptestsupport.h"

// The planner's entry points that this program calls, its own code and
// liquid-dsp alike (nm -D: libliquid plans with fftwf_plan_dft_1d and frees
// with fftwf_destroy_plan). These wrappers take the place of libfftw3f's for
// every caller in the process, count the call and pass it on to the real one.
namespace plannerwatch {

std::atomic<long> calls{0};          // every create and destroy
std::atomic<long> liquidCalls{0};    // those made from inside libliquid
std::atomic<long> unlockedCalls{0};  // those made without the plan lock
std::atomic<bool> firstUnlockedSeen{false};
char firstUnlocked[512];             // what and where the first one was

void count(const char* what, void* caller) {
    calls++;
    Dl_info info{};
    const bool known = dladdr(caller, &info) != 0 && info.dli_fname;
    if (known && strstr(info.dli_fname, "libliquid")) liquidCalls++;
    if (FFTWMT::instance().callerHoldsPlanLock()) return;
    unlockedCalls++;
    if (firstUnlockedSeen.exchange(true)) return;
    snprintf(firstUnlocked, sizeof(firstUnlocked), "%s called without the plan lock from %s+%#lx (%s)", what,
             known ? info.dli_fname : "?",
             known ? static_cast<unsigned long>(static_cast<char*>(caller) - static_cast<char*>(info.dli_fbase)) : 0ul,
             known && info.dli_sname ? info.dli_sname : "?");
}

template <typename Fn>
Fn real(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        fprintf(stderr, "planner watch: no %s after this program\n", name);
        abort();
    }
    return reinterpret_cast<Fn>(fn);
}

}  // namespace plannerwatch

extern "C" fftwf_plan fftwf_plan_dft_1d(int n, fftwf_complex* in, fftwf_complex* out, int sign, unsigned flags) {
    using Fn = fftwf_plan (*)(int, fftwf_complex*, fftwf_complex*, int, unsigned);
    static const Fn next = plannerwatch::real<Fn>("fftwf_plan_dft_1d");
    plannerwatch::count("fftwf_plan_dft_1d", __builtin_return_address(0));
    return next(n, in, out, sign, flags);
}

extern "C" void fftwf_destroy_plan(fftwf_plan plan) {
    using Fn = void (*)(fftwf_plan);
    static const Fn next = plannerwatch::real<Fn>("fftwf_destroy_plan");
    plannerwatch::count("fftwf_destroy_plan", __builtin_return_address(0));
    next(plan);
}

namespace {

constexpr uint32_t kN = 4096;

struct Planner {
    const char* name;
    // Makes the object (of a size that changes with the round), uses it once
    // and drops it; false when the object refused to be made.
    std::function<bool(const std::vector<TYPECPX>&, int)> run;
};

CpxBlockPtr block_of(const std::vector<TYPECPX>& x, uint32_t n) {
    CpxBlockPtr b(new_cpx_block(n));
    memcpy(b->samples, x.data(), sizeof(TYPECPX) * n);
    b->length = n;
    b->sampleRate = 48000;
    return b;
}

const std::vector<Planner>& planners() {
    static const std::vector<Planner> list = {
        {"FskModulator",
         [](const std::vector<TYPECPX>&, int r) {
             FskModulator m;
             if (!m.configure(1 + r % 3, 8 << (r % 3), 0.25)) return false;
             std::vector<TYPECPX> out(m.bytesLength(2));
             const uint8_t bytes[2] = {0x5a, static_cast<uint8_t>(r)};
             m.modulate(bytes, 2, out.data());
             return true;
         }},
        {"CFastFIR",
         [](const std::vector<TYPECPX>& x, int r) {
             CFastFIR f;
             f.SetupParameters(-2000.0f - r, 2000.0f, 0.0f, 48000.0f);
             std::vector<TYPECPX> out(kN + CFastFIR::kBlock);
             f.ProcessData(kN, x.data(), out.data());
             return f.HasDesign();
         }},
        {"PowerSpectrum",
         [](const std::vector<TYPECPX>& x, int r) {
             PowerSpectrum p;
             const int n = 256 << (r % 3);
             if (!p.configure(n)) return false;
             std::vector<float> avg(n), peak(n), low(n);
             p.process(x.data(), kN, avg.data(), peak.data(), low.data());
             return true;
         }},
        {"Autocorrelation",
         [](const std::vector<TYPECPX>& x, int r) {
             Autocorrelation a;
             const int n = 64 << (r % 3);
             if (!a.configure(n)) return false;
             std::vector<float> values(n);
             float factor = 0;
             a.process(x.data(), kN, values.data(), &factor);
             return true;
         }},
        {"MatchedFilter",
         [](const std::vector<TYPECPX>& x, int r) {
             CpxBlockPtr ref = block_of(x, 64 + r % 7);
             MatchedFilter f(ref.get());
             if (!f.prepareReference()) return false;
             CpxBlockPtr sig = block_of(x, kN);
             f.run(sig.get(), 1, 10.0f);
             return true;
         }},
        {"FFTShiftFilter",
         [](const std::vector<TYPECPX>& x, int r) {
             FFTShiftFilter f;
             f.initLowPass(kN, kN, 1024 << (r % 2), 0.1f);
             f.setShift(1000.0, 48000.0);
             std::vector<TYPECPX> in(x.begin(), x.begin() + 1000);
             f.pushSamples(in.data(), 1000);
             return true;
         }},
        {"PolyphaseFilterBank",
         [](const std::vector<TYPECPX>& x, int r) {
             PolyphaseFilterBank bank(8 << (r % 3));
             if (!bank.isReady()) return false;
             bank.process(x.data());
             return true;
         }},
        {"BandDecomposer",
         [](const std::vector<TYPECPX>& x, int r) {
             BandDecomposer d;
             const int bands = 4 << (r % 2);
             if (!d.configure(bands, kN, 48000.0, false, 0.0f)) return false;
             std::vector<std::vector<TYPECPX>> rows(bands, std::vector<TYPECPX>(d.samplesPerBand() + 1));
             std::vector<TYPECPX*> out;
             for (auto& row : rows) out.push_back(row.data());
             d.process(x.data(), out.data());
             return true;
         }},
        {"DecimatingFilter",
         [](const std::vector<TYPECPX>& x, int r) {
             DecimatingFilter f;
             const int decimation = 2 + r % 3;
             if (!f.configure(4800.0, 48000.0, decimation, 1000.0f)) return false;
             std::vector<TYPECPX> out(DecimatingFilter::outputCapacity(kN, decimation));
             f.process(x.data(), kN, out.data(), static_cast<uint32_t>(out.size()));
             return true;
         }},
        {"SubBandExtractor",
         [](const std::vector<TYPECPX>& x, int r) {
             SubBandExtractor e;
             if (!e.configure(48000.0, 0.1f, 0.05f, 4 + r % 2)) return false;
             std::vector<TYPECPX> in(x.begin(), x.begin() + kN), out(kN);
             e.process(in.data(), kN, out.data(), kN);
             return true;
         }},
        {"OverlapSaveChannelBank",
         [](const std::vector<TYPECPX>&, int r) {
             OverlapSaveChannelBank bank(4, 8192u << (r % 2), 4096, 48000.0f);
             if (!bank.isValid()) return false;
             const int ch = bank.createChannel(6000, 2);
             if (ch >= 0) bank.deleteChannel(ch);
             return true;
         }},
        {"RayleighBinBank",
         [](const std::vector<TYPECPX>&, int r) {
             RayleighBinBank bank(64 << (r % 2), 8, true);
             return bank.isReady();
         }},
        {"SpectrumChangeDetector",
         [](const std::vector<TYPECPX>& x, int r) {
             SpectrumChangeDetector d(100000000, 256 << (r % 2));
             if (!d.isReady()) return false;
             d.setFrameCount(4);  // without frames nothing is computed, and nothing planned
             CpxBlockPtr b = block_of(x, kN);
             std::vector<float> avg(1024), peak(1024);
             return d.computeSpectrum(b.get(), avg.data(), peak.data());
         }},
        {"SpectrumBlock",
         [](const std::vector<TYPECPX>&, int r) {
             SpectrumBlock b(100000000, 16 << (r % 2));
             return b.isReady();
         }},
    };
    return list;
}

TEST(FFTPlanners, EightThreadsMakeUseAndDropEveryOneAtOnce) {
    // Rounds over the whole list, for two seconds (three rounds at least).
    constexpr int kThreads = 8, kLeastRounds = 3;
    const std::vector<TYPECPX> x = tone(kN + CFastFIR::kBlock, 0.02);
    const long liquid0 = plannerwatch::liquidCalls, unlocked0 = plannerwatch::unlockedCalls;
    // Each one plans through the wrapped entry points.
    for (const Planner& p : planners()) {
        const long before = plannerwatch::calls;
        EXPECT_TRUE(p.run(x, 0)) << p.name;
        EXPECT_GE(plannerwatch::calls - before, 2) << p.name << " made and freed no plan the wrappers saw";
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::atomic<int> ready{0};
    std::vector<std::vector<int>> refused(kThreads, std::vector<int>(planners().size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int r = 0; r < kLeastRounds || std::chrono::steady_clock::now() < until; r++)
                for (size_t k = 0; k < planners().size(); k++)
                    if (!planners()[(k + t) % planners().size()].run(x, r + t))
                        refused[t][(k + t) % planners().size()]++;
        });
    }
    for (auto& th : threads) th.join();
    // liquid-dsp's own planning was seen too; none of it, and none of this program's, without the lock.
    EXPECT_GT(plannerwatch::liquidCalls - liquid0, 0);
    EXPECT_EQ(plannerwatch::unlockedCalls - unlocked0, 0) << plannerwatch::firstUnlocked;
    for (int t = 0; t < kThreads; t++)
        for (size_t k = 0; k < planners().size(); k++) EXPECT_EQ(refused[t][k], 0) << planners()[k].name;
}

}  // namespace
