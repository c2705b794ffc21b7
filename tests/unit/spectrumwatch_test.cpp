// The spectrum watch: the activity tracker and its events, the spectrum
// block's band decisions and passes, and the change detector's bins, on
// synthetic spectra and signals from a scripted sample source.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "dsp/spectrumactivity.h"
#include "dsp/spectrumblock.h"
#include "dsp/spectrumchangedetector.h"

namespace {

using EventPtr = std::unique_ptr<ActivityEvent, decltype(&free)>;

// Samples from a function of (sample index, centre); counts its captures.
class ScriptedSource : public SpectrumSource {
public:
    using Generator = std::function<std::complex<double>(uint64_t k)>;
    // The rate is only what sampleRate answers; the generator is called once per sample with an
    // index that runs on across captures, so a tone's phase carries on unbroken from one capture
    // to the next.
    ScriptedSource(int64_t rate, Generator g) : m_rate(rate), m_gen(std::move(g)) {}
    bool isValid() override { return valid; }
    int64_t sampleRate() override { return m_rate; }
    // Each call counts in takes and notes whether the caller asked for the stream. The block is
    // allocated for n samples but its length is cut by shortBy, so tests can make a capture that
    // comes back short; with n = 4096 and shortBy = 1 the block holds 4095 samples.
    CpxBlock* take(uint64_t centreHz, uint32_t n, bool fromStream) override {
        ++takes;
        lastFromStream = fromStream;
        // The test against n keeps the unsigned subtraction from wrapping: any shortBy of n or
        // more gives an empty block instead of a huge length.
        const uint32_t len = shortBy < n ? n - shortBy : 0;
        CpxBlock* b = new_cpx_block(n, 1);
        if (!b) return nullptr;
        b->length = len;
        b->sampleRate = static_cast<uint64_t>(m_rate);
        b->centerFrequency = static_cast<int64_t>(centreHz);
        // Only the len samples reported are generated, so m_k advances by exactly what the caller
        // receives.
        for (uint32_t i = 0; i < len; ++i) {
            const std::complex<double> v = m_gen(m_k++);
            b->cpx()[i] = TYPECPX{static_cast<float>(v.real()), static_cast<float>(v.imag())};
        }
        return b;
    }
    void setGenerator(Generator g) { m_gen = std::move(g); }
    // Read by isValid; a test clears it to check that a pass makes no capture from an invalid
    // source.
    bool valid = true;
    // Samples withheld from every capture from now on; zero gives full captures.
    uint32_t shortBy = 0;
    int takes = 0;
    bool lastFromStream = false;

private:
    int64_t m_rate;
    Generator m_gen;
    // Index of the next sample across the source's whole life, passed to the generator.
    uint64_t m_k = 0;
};

// Pops until the source answers null. Each event goes to a pointer that calls free, so the vector
// releases every event it drained when it goes out of scope.
std::vector<EventPtr> drain(std::function<ActivityEvent*()> pop) {
    std::vector<EventPtr> out;
    while (ActivityEvent* e = pop()) out.emplace_back(e, &free);
    return out;
}

// ---- the activity tracker --------------------------------------------------

TEST(SpectrumActivity, BinToFrequencyIsTheBandCentreInIntegerArithmetic) {
    struct Case { int64_t rate; uint64_t centre; int bins; int bin; int64_t want; };
    // Worked case: 2.048 MS/s over 64 bins is 32000 Hz per bin, so bin 5 lies 5 × 32000 − 1024000
    // Hz from 100 MHz and bin 32 is the centre itself. A bin count of 0 answers 0.
    const Case cases[] = {
        {2048000, 100000000, 64, 0, 100000000 - 1024000},
        {2048000, 100000000, 64, 32, 100000000},
        {2048000, 100000000, 64, 5, 100000000 + 5 * 32000 - 1024000},
        {1000001, 1000, 3, 1, 1000 + 333333 - 500000},  // rate / bins and rate / 2 truncated
        {2048000, 100000000, 0, 5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(bin_to_frequency(c.rate, c.centre, c.bins, c.bin), c.want) << c.bin;
}

TEST(SpectrumActivity, EachChangeGivesExactlyOneEvent) {
    ActivityEventList list;
    SpectrumActivity a;
    // Level −40 dB over noise −70 dB: the started event's SNR is expected to be 30.
    a.setLevels(-40.0f, -70.0f);
    a.setBins(5, 5);
    a.start(1000);
    EXPECT_TRUE(a.report(64000, 1000000, 64, &list));
    EXPECT_FALSE(a.report(64000, 1000000, 64, &list));  // no change, no event
    // Setting the same bins again is not a change, so report adds nothing.
    a.updateBins(5, 5);                                  // unchanged bins: no change
    EXPECT_FALSE(a.report(64000, 1000000, 64, &list));
    a.updateBins(6, 6);
    EXPECT_TRUE(a.report(64000, 1000000, 64, &list));
    // With the level under the noise the ended event's SNR is expected to be 0, not negative.
    a.setLevels(-80.0f, -70.0f);  // below the noise: SNR 0
    a.end(2500);
    EXPECT_TRUE(a.report(64000, 1000000, 64, &list));
    // A report after the end has already been listed answers false, even with no list to add to.
    EXPECT_FALSE(a.report(64000, 1000000, 64, nullptr));
    ASSERT_EQ(list.size(), 3u);
    const ActivityEvent* e[3] = {list.front(), *std::next(list.begin()), list.back()};
    EXPECT_EQ(e[0]->status, ACTIVITY_STARTED);
    EXPECT_EQ(e[0]->centre, bin_to_frequency(64000, 1000000, 64, 5));
    EXPECT_EQ(e[0]->bandwidth, 1000);
    EXPECT_FLOAT_EQ(e[0]->snr, 30.0f);
    EXPECT_EQ(e[0]->seenStart, 1000u);
    EXPECT_EQ(e[0]->seenStop, 0u);
    EXPECT_EQ(e[1]->status, ACTIVITY_UPDATE);
    EXPECT_EQ(e[1]->centre, bin_to_frequency(64000, 1000000, 64, 6));
    EXPECT_EQ(e[2]->status, ACTIVITY_ENDED);
    EXPECT_EQ(e[2]->seenStop, 2500u);
    EXPECT_FLOAT_EQ(e[2]->snr, 0.0f);
    // Started, updated and ended events all carry the activity's id.
    for (const ActivityEvent* x : e) EXPECT_EQ(x->id, a.id());
    free_activity_events(list);
}

TEST(SpectrumActivity, SeveralBinsReportTheirRunCentreOrTheirPeak) {
    ActivityEventList list;
    SpectrumActivity a;
    a.setBins(3, 6);
    a.start(1);
    // RunCentre: the event's centre is the midpoint of the frequencies of bins 3 and 6, and its
    // bandwidth the distance between them.
    a.report(64000, 1000000, 64, &list, ActivityCentre::RunCentre);
    a.setPeak(4, -30.0f);
    // PeakBin: after setPeak the centre is bin 4's frequency instead of the run's middle.
    a.report(64000, 1000000, 64, &list, ActivityCentre::PeakBin);
    ASSERT_EQ(list.size(), 2u);
    const int64_t lo = bin_to_frequency(64000, 1000000, 64, 3);
    const int64_t hi = bin_to_frequency(64000, 1000000, 64, 6);
    EXPECT_EQ(list.front()->bandwidth, hi - lo);
    EXPECT_EQ(list.front()->centre, (lo + hi) / 2);
    EXPECT_EQ(list.back()->centre, bin_to_frequency(64000, 1000000, 64, 4));
    free_activity_events(list);
}

TEST(SpectrumActivity, IdsAreUniqueAndRiseAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ids, t] {
            // Each temporary takes an id; within a thread ids must rise, across all 8000 none may
            // repeat, and the smallest is at least 1.
            for (int i = 0; i < kEach; ++i) ids[t].push_back(SpectrumActivity().id());
        });
    for (auto& th : threads) th.join();
    std::set<int64_t> all;
    for (const auto& v : ids) {
        for (size_t i = 1; i < v.size(); ++i) EXPECT_LT(v[i - 1], v[i]);
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_GE(*all.begin(), 1);
}

// ---- the spectrum block ----------------------------------------------------

TEST(SpectrumBlock, TapsAndBandCounts) {
    struct Case { int bands; bool ready; int taps; };
    // Band counts below 3 or above kMaxBands leave the block not ready, and such a block answers 0
    // from runDetections.
    const Case cases[] = {
        {64, true, 16}, {32, true, 32}, {16, true, 64}, {3, true, 344}, {128, true, 16},
        {2, false, 0}, {1, false, 0}, {0, false, 0}, {-4, false, 0}, {SpectrumBlock::kMaxBands + 1, false, 0},
    };
    for (const Case& c : cases) {
        SpectrumBlock b(100000000, c.bands);
        EXPECT_EQ(b.isReady(), c.ready) << c.bands;
        if (!c.ready) {
            EXPECT_EQ(b.runDetections(), 0);
            continue;
        }
        EXPECT_EQ(b.tapsPerBand(), c.taps) << c.bands;
        // Samples per pass are bands × 128 × 32; for 16 bands that is 65536.
        EXPECT_EQ(b.samplesPerPass(), static_cast<uint32_t>(c.bands) * 128 * 32);
    }
}

// A block of 16 bands over 1.6 MHz at 100 MHz whose passes are decided by the
// scores given band by band.
struct Bands {
    static constexpr int M = 16;
    static constexpr int64_t kRate = 1600000;
    static constexpr int64_t kCentre = 100000000;
    SpectrumBlock block{kCentre, M};
    // The source gives only zeros; the tests below bypass capture and feed updateDetections their
    // own levels and scores.
    Bands() { block.setRx(std::unique_ptr<SpectrumSource>(new ScriptedSource(kRate, [](uint64_t) { return 0.0; }))); }
    // One pass with the listed bands active (a score of 50), the others quiet.
    int pass(std::initializer_list<int> active) {
        // Quiet bands sit at −90 dB with score 1; active ones get −40 dB and score 50. Deviation
        // is 1 everywhere.
        std::vector<float> levels(M, -90.0f), scores(M, 1.0f), dev(M, 1.0f);
        // Every band is marked evaluated, so each one takes part in the pass.
        bool evaluated[M];
        for (int k = 0; k < M; ++k) evaluated[k] = true;
        for (int k : active) {
            scores[k] = 50.0f;
            levels[k] = -40.0f;
        }
        return block.updateDetections(levels.data(), evaluated, scores.data(), dev.data());
    }
    std::vector<EventPtr> events() { return drain([this] { return block.popDetection(); }); }
    // The centre frequency of band `bin`; with 100 kHz bands, band 5 is at 99.7 MHz.
    int64_t f(int bin) const { return bin_to_frequency(kRate, kCentre, M, bin); }
};

TEST(SpectrumBlock, ASingleBandStartsMovesAndEnds) {
    Bands t;
    // A quiet first pass lets the block learn its noise level before any band is active.
    t.pass({});  // learn the noise
    EXPECT_EQ(t.pass({5}), 1);
    auto ev = t.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]->status, ACTIVITY_STARTED);
    // 1.6 MHz over 16 bands: one band is 100 kHz wide.
    EXPECT_EQ(ev[0]->bandwidth, Bands::kRate / Bands::M);
    EXPECT_EQ(ev[0]->centre, t.f(5));
    EXPECT_FLOAT_EQ(ev[0]->powerLevel, -40.0f);
    // The noise starts at −140 dB and one quiet pass moves it to 0.1 × −140 + 0.9 × −90 = −95 dB,
    // so the SNR is −40 − (−95) = 55 dB.
    EXPECT_NEAR(ev[0]->snr, -40.0 - (0.1 * -140.0 + 0.9 * -90.0), 1e-3);  // noise smoothed from -140 dB
    const int64_t id = ev[0]->id;

    EXPECT_EQ(t.pass({5}), 0);  // unchanged: no event
    // Activity moving to the neighbouring band keeps its id and gives an UPDATE; slot 5 is freed.
    EXPECT_EQ(t.pass({6}), 1);
    ev = t.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]->status, ACTIVITY_UPDATE);
    EXPECT_EQ(ev[0]->id, id);
    EXPECT_EQ(ev[0]->centre, t.f(6));
    EXPECT_EQ(t.block.activityOf(6)->id(), id);
    EXPECT_EQ(t.block.activityOf(5), nullptr);

    // A pass with nothing active ends the activity, and every slot is cleared.
    EXPECT_EQ(t.pass({}), 1);
    ev = t.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]->status, ACTIVITY_ENDED);
    EXPECT_EQ(ev[0]->id, id);
    EXPECT_GT(ev[0]->seenStop, 0u);
    EXPECT_GE(ev[0]->seenStop, ev[0]->seenStart);
    EXPECT_EQ(t.block.activityCount(), 0);
    for (int k = 0; k < Bands::M; ++k) EXPECT_EQ(t.block.activityOf(k), nullptr);
}

TEST(SpectrumBlock, NeighbouringBandsFormOneActivityNamedByTheCentreOfTheRun) {
    Bands t;
    t.pass({});
    // Bands 3–5 form one activity and 9–10 another. Bandwidth is the distance between the run's
    // outer band centres: 200 kHz for three bands, 100 kHz for two.
    EXPECT_EQ(t.pass({3, 4, 5, 9, 10}), 2);
    auto ev = t.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0]->bandwidth, 2 * Bands::kRate / Bands::M);
    EXPECT_EQ(ev[0]->centre, t.f(4));
    EXPECT_EQ(ev[1]->bandwidth, Bands::kRate / Bands::M);
    EXPECT_EQ(ev[1]->centre, (t.f(9) + t.f(10)) / 2);
    // Both outer bands of the run map to the same activity object.
    EXPECT_EQ(t.block.activityOf(3), t.block.activityOf(5));
    // A range that shrinks keeps its activity; the silent band's slot clears.
    EXPECT_EQ(t.pass({4, 5, 9, 10}), 0);
    EXPECT_EQ(t.block.activityOf(3), nullptr);
    EXPECT_NE(t.block.activityOf(4), nullptr);
    // A range of several bands that falls silent ends.
    EXPECT_EQ(t.pass({9, 10}), 1);
    ev = t.events();
    EXPECT_EQ(ev[0]->status, ACTIVITY_ENDED);
    EXPECT_EQ(t.block.activityCount(), 1);
}

TEST(SpectrumBlock, EdgeBandsAndIgnoredBandsNeverStartAnActivity) {
    Bands t;
    t.pass({});
    // Bands 0 and 15 sit at the edges of the capture; activity there never starts anything.
    EXPECT_EQ(t.pass({0, Bands::M - 1}), 0);
    EXPECT_FALSE(t.block.isActive(0));
    EXPECT_FALSE(t.block.isActive(Bands::M - 1));

    // Bands 100 kHz wide from 99.2 MHz: 99.5 ... 99.75 MHz marks bands 3 and 4.
    t.block.addIgnoreRange(99500000, 99750000);
    for (int k = 0; k < Bands::M; ++k) EXPECT_EQ(t.block.isIgnored(k), k == 3 || k == 4) << k;
    struct Range { int64_t from, to; };
    // Ranges that lie wholly outside the block's span must leave the ignore marks on bands 3 and 4
    // unchanged.
    for (const Range r : {Range{100800001, 101000000}, Range{99000000, 99199999}}) {
        t.block.addIgnoreRange(r.from, r.to);  // wholly above or below the band
        for (int k = 0; k < Bands::M; ++k) EXPECT_EQ(t.block.isIgnored(k), k == 3 || k == 4) << k;
    }
    // Repeated activity on ignored bands gives no event and marks no band active.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.pass({3, 4}), 0);
    EXPECT_FALSE(t.block.isActive(3));
}

TEST(SpectrumBlock, AMoveOntoAnotherActivitysBandEndsTheMoverOnly) {
    Bands t;
    t.pass({});
    // Bands 5 and 7 are separated by a quiet band, so they start two activities, a and b.
    t.pass({5, 7});
    auto ev = t.events();
    ASSERT_EQ(ev.size(), 2u);
    const int64_t a = ev[0]->id, b = ev[1]->id;
    // Band 5 moves to 6; band 7 falls silent with its only active neighbour
    // held by the other activity, so it ends.
    t.pass({6});
    ev = t.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0]->id, a);
    EXPECT_EQ(ev[0]->status, ACTIVITY_UPDATE);
    EXPECT_EQ(ev[1]->id, b);
    EXPECT_EQ(ev[1]->status, ACTIVITY_ENDED);
    EXPECT_EQ(t.block.activityCount(), 1);
    // The block goes with an activity alive (freed once, by the block).
}

// Noise of rms 0.05 in every band and a tone at the centre of band 5.
std::complex<double> noiseAndTone(std::mt19937& rng, uint64_t k, bool tone) {
    // Each component has deviation 0.05/√2, so the complex noise has rms 0.05.
    std::normal_distribution<double> g(0.0, 0.05 / std::sqrt(2.0));
    // (5 − 8) / 16 = −0.1875 cycles per sample; at 1.6 MS/s that is −300 kHz, which puts the tone
    // at 99.7 MHz, band 5's frequency.
    const double offset = (5.0 - Bands::M / 2) / Bands::M;  // band 5 in cycles per sample
    std::complex<double> v(g(rng), g(rng));
    // k is the source's running index, so the tone's phase stays continuous between captures.
    if (tone) v += 0.3 * std::polar(1.0, 2 * M_PI * offset * static_cast<double>(k));
    return v;
}

TEST(SpectrumBlock, PassesFindAToneInNoise) {
    std::mt19937 rng(3);
    bool tone = false;
    // The lambda captures tone and rng by reference, so switching tone changes the captures that
    // follow.
    auto* src = new ScriptedSource(Bands::kRate, [&](uint64_t k) { return noiseAndTone(rng, k, tone); });
    SpectrumBlock block(Bands::kCentre, Bands::M);
    // The block owns the source from here on; src is kept only to adjust it and read its counters.
    block.setRx(std::unique_ptr<SpectrumSource>(src));
    EXPECT_EQ(block.sampleRate(), Bands::kRate);
    EXPECT_EQ(block.runDetections(), 0);  // noise only
    // A spectrum block pass reads its own capture, not the stream.
    EXPECT_FALSE(src->lastFromStream);
    // Edge bands are left out; in noise alone every inner band must score under 15.
    for (int k = 1; k < Bands::M - 1; ++k) EXPECT_LT(block.bandScores()[k], 15.0f) << k;

    tone = true;
    EXPECT_EQ(block.runDetections(), 1);
    auto ev = drain([&] { return block.popDetection(); });
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]->status, ACTIVITY_STARTED);
    EXPECT_EQ(ev[0]->centre, bin_to_frequency(Bands::kRate, Bands::kCentre, Bands::M, 5));
    EXPECT_GT(ev[0]->snr, 10.0f);
    EXPECT_GT(block.bandScores()[5], 15.0f);

    tone = false;
    EXPECT_EQ(block.runDetections(), 1);
    ev = drain([&] { return block.popDetection(); });
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]->status, ACTIVITY_ENDED);

    // A capture that comes back short, and a source that is not valid, give
    // no pass.
    tone = true;
    // A capture one sample short is still taken (takes rises by one) but yields no pass. An
    // invalid source is not even asked, and no event is left pending.
    src->shortBy = 1;
    const int takes = src->takes;
    EXPECT_EQ(block.runDetections(), 0);
    EXPECT_EQ(src->takes, takes + 1);
    src->valid = false;
    EXPECT_EQ(block.runDetections(), 0);
    EXPECT_EQ(src->takes, takes + 1);
    EXPECT_EQ(block.pendingEvents(), 0);
}

TEST(SpectrumBlock, WithoutAReceiverAPassDoesNothingAndOnlyTheFirstReceiverCounts) {
    SpectrumBlock block(Bands::kCentre, Bands::M);
    EXPECT_EQ(block.runDetections(), 0);
    block.setRx(std::unique_ptr<SpectrumSource>(new ScriptedSource(1000000, [](uint64_t) { return 0.0; })));
    // The second receiver is ignored: the rate stays that of the first.
    block.setRx(std::unique_ptr<SpectrumSource>(new ScriptedSource(2000000, [](uint64_t) { return 0.0; })));
    EXPECT_EQ(block.sampleRate(), 1000000);
}

// ---- the change detector ---------------------------------------------------

struct Bins {
    // 640 kS/s over 64 bins gives 10 kHz per bin around 433.92 MHz.
    static constexpr int N = 64;
    static constexpr int64_t kRate = 640000;
    static constexpr uint64_t kCentre = 433920000;
    SpectrumChangeDetector det{kCentre, N};
    SpectrumProfile ref{N};
    Bins() {
        det.setRx(std::unique_ptr<SpectrumSource>(new ScriptedSource(kRate, [](uint64_t) { return 0.0; })));
        // A flat −80 dB reference, so a raise of x dB in a bin is an SNR of x.
        for (int i = 0; i < N; ++i) ref.average[i] = -80.0f;
        det.setReference(ref);
    }
    // A measurement: the quiet reference with the listed bins raised by dB.
    int pass(std::vector<std::pair<int, float>> raised, bool decay = false) {
        SpectrumProfile c(N);
        for (int i = 0; i < N; ++i) c.average[i] = -80.0f;
        for (auto& r : raised) c.average[r.first] += r.second;
        // The measurement is compared with the detector's own stored reference; decay decides
        // whether that reference is pulled toward the measurement.
        return det.detectChanges(c, *det.reference(), decay);
    }
    std::vector<EventPtr> events() { return drain([this] { return det.popDetection(); }); }
    int64_t f(int bin) const { return bin_to_frequency(kRate, kCentre, N, bin); }
};

TEST(SpectrumChangeDetector, ABinAboveTheThresholdStartsAnActivity) {
    struct Case { float raise; float threshold; int events; };
    // A raise must be strictly above the threshold: 12 over 10 starts, 10 over 10 does not, and 8
    // starts only once the threshold is lowered to 6.
    const Case cases[] = {{12, 10, 1}, {8, 10, 0}, {10, 10, 0}, {8, 6, 1}};
    for (const Case& c : cases) {
        Bins t;
        t.det.setPowerThreshold(c.threshold);
        EXPECT_EQ(t.pass({{7, c.raise}}), c.events) << c.raise << " " << c.threshold;
        auto ev = t.events();
        if (c.events == 0) continue;
        EXPECT_EQ(ev[0]->status, ACTIVITY_STARTED);
        EXPECT_EQ(ev[0]->centre, t.f(7));
        EXPECT_EQ(ev[0]->bandwidth, Bins::kRate / Bins::N);
        EXPECT_NEAR(ev[0]->snr, c.raise, 1e-4);
    }
}

TEST(SpectrumChangeDetector, AQuietBinMovesToAnUpNeighbourAndClearsItsOldSlot) {
    Bins t;
    t.pass({{20, 15}});
    const int64_t id = t.events()[0]->id;
    // The activity in bin 20 goes quiet and bin 21 rises, so it moves up one bin: same id, UPDATE
    // event, old slot cleared.
    EXPECT_EQ(t.pass({{21, 15}}), 1);
    auto ev = t.events();
    EXPECT_EQ(ev[0]->status, ACTIVITY_UPDATE);
    EXPECT_EQ(ev[0]->id, id);
    EXPECT_EQ(ev[0]->centre, t.f(21));
    EXPECT_EQ(t.det.activityOf(20), nullptr);
    EXPECT_EQ(t.det.activityOf(21)->id(), id);
    // Left neighbour first; bin 22 starts an activity of its own.
    EXPECT_EQ(t.pass({{20, 15}, {22, 15}}), 2);
    EXPECT_EQ(t.det.activityOf(20)->id(), id);
    EXPECT_EQ(t.det.activityOf(21), nullptr);
    t.events();
    // No neighbour up: it ends and no slot names it.
    EXPECT_EQ(t.pass({}), 2);  // bin 22 started last pass ends too
    ev = t.events();
    for (auto& e : ev) EXPECT_EQ(e->status, ACTIVITY_ENDED);
    EXPECT_EQ(t.det.activityCount(), 0);
    for (int i = 0; i < Bins::N; ++i) EXPECT_EQ(t.det.activityOf(i), nullptr) << i;
}

TEST(SpectrumChangeDetector, AnActivityGrowsAndNamesItsPeak) {
    Bins t;
    t.pass({{30, 15}});
    t.events();
    // The activity grows to bins 29–31; its centre is the loudest bin, 31 at 25 dB, and its
    // bandwidth is f(31) − f(29), that is 20 kHz.
    EXPECT_EQ(t.pass({{29, 12}, {30, 15}, {31, 25}}), 1);
    auto ev = t.events();
    EXPECT_EQ(ev[0]->status, ACTIVITY_UPDATE);
    EXPECT_EQ(ev[0]->centre, t.f(31));
    EXPECT_EQ(ev[0]->bandwidth, t.f(31) - t.f(29));
    EXPECT_EQ(t.det.activityOf(29), t.det.activityOf(31));
    EXPECT_EQ(t.pass({{29, 12}, {30, 15}, {31, 25}}), 0);  // no growth, no event
}

TEST(SpectrumChangeDetector, AWideRunWithADipIsReportedAsItsMiddle) {
    Bins t;
    std::vector<std::pair<int, float>> run;
    // Eleven bins at 30 dB above the reference, with a dip to 11 dB at bin 25.
    for (int i = 20; i <= 30; ++i) run.push_back({i, i == 25 ? 11.0f : 30.0f});
    EXPECT_EQ(t.pass(run), 1);
    auto ev = t.events();
    EXPECT_EQ(ev[0]->centre, t.f(25));
    EXPECT_EQ(ev[0]->bandwidth, Bins::kRate / Bins::N);
    const SpectrumActivity* a = t.det.activityOf(25);
    ASSERT_NE(a, nullptr);
    // The activity is reported as the single bin 25, yet every bin from 20 to 30 maps to it.
    EXPECT_EQ(a->firstBin(), 25);
    EXPECT_EQ(a->lastBin(), 25);
    for (int i = 20; i <= 30; ++i) EXPECT_EQ(t.det.activityOf(i), a) << i;
}

TEST(SpectrumChangeDetector, DecayPullsTheReferenceDownOnlyWhenAskedAndNotWhileFrozen) {
    Bins t;
    t.pass({{4, -10.0f}}, false);
    EXPECT_FLOAT_EQ(t.det.reference()->average[4], -80.0f);
    t.pass({{4, -10.0f}}, true);
    // With decay the bin becomes 0.4 × old + 0.6 × measured: 0.4 × −80 + 0.6 × −90 = −86 dB.
    EXPECT_FLOAT_EQ(t.det.reference()->average[4], static_cast<float>(0.4 * -80.0 + 0.6 * -90.0));
    EXPECT_FLOAT_EQ(t.det.reference()->average[5], -80.0f);  // other bins keep theirs

    // freezeFor on an activity over bins 10 ... 12 freezes 9 ... 13.
    Bins u;
    u.pass({{10, 20}, {11, 20}, {12, 20}});
    const int64_t id = u.events()[0]->id;
    // Freezing widens the activity's bins by one on each side, for 5000 ms from now.
    u.det.freezeFor(static_cast<uint64_t>(id), 5000);
    // An id that matches no activity freezes nothing.
    u.det.freezeFor(987654321, 5000);  // no such activity
    const uint64_t now = static_cast<uint64_t>(nowMs());
    for (int i = 7; i <= 15; ++i) EXPECT_EQ(u.det.isFrozen(i, now), i >= 9 && i <= 13) << i;
    // Frozen bins neither decay nor start, and the activity is not maintained.
    EXPECT_EQ(u.pass({{9, 20}, {13, -20}}, true), 0);
    EXPECT_FLOAT_EQ(u.det.reference()->average[13], -80.0f);
    EXPECT_EQ(u.det.activityOf(9), nullptr);
    // A silent pass does not end the frozen activity: it stays counted.
    EXPECT_EQ(u.pass({}, true), 0);
    EXPECT_EQ(u.det.activityCount(), 1);
}

TEST(SpectrumChangeDetector, IgnoredBinsTakePartInNothing) {
    Bins t;
    // 10 kHz bins from 433.6 MHz: 433.65 ... 433.68 MHz marks bins 5, 6, 7.
    EXPECT_TRUE(t.det.addIgnoreRange(433650000, 433680000));
    // A range that misses the band is still accepted, but it marks no bin.
    EXPECT_TRUE(t.det.addIgnoreRange(500000000, 600000000));  // misses the band
    for (int i = 0; i < Bins::N; ++i) EXPECT_EQ(t.det.isIgnored(i), i >= 5 && i <= 7) << i;
    EXPECT_EQ(t.pass({{5, 20}, {6, 20}, {7, 20}}), 0);
    SpectrumChangeDetector bare(433920000, 64);
    // With no receiver the detector has no rate to place the range, so it refuses it.
    EXPECT_FALSE(bare.addIgnoreRange(433650000, 433680000));  // no rate yet
}

TEST(SpectrumChangeDetector, MeasurementsThroughTheStream) {
    // A tone in bin 40 of 64 appears after the reference was learned.
    bool tone = false;
    std::mt19937 rng(5);
    auto* src = new ScriptedSource(Bins::kRate, [&](uint64_t k) {
        std::normal_distribution<double> g(0.0, 0.01);
        std::complex<double> v(g(rng), g(rng));
        // (40 − 32) / 64 cycles per sample is +80 kHz at 640 kS/s, which is the frequency of bin
        // 40. The noise has deviation 0.01 per component.
        if (tone) v += 0.5 * std::polar(1.0, 2 * M_PI * (40.0 - 32) / 64 * static_cast<double>(k));
        return v;
    });
    for (int bins : {0, 2, -1, SpectrumChangeDetector::kMaxBins + 1})
        EXPECT_FALSE(SpectrumChangeDetector(1000000, bins).isReady()) << bins;
    SpectrumChangeDetector det(Bins::kCentre, 64);
    // Without a receiver a run finds nothing.
    EXPECT_EQ(det.runChangeDetector(true), 0);  // no receiver
    det.setRx(std::unique_ptr<SpectrumSource>(src));
    // The first run reads from the stream and stores its result as the reference. It uses 640000 /
    // 64 / 3 = 3333 frames, so the last capture holds 3333 × 64 = 213312 samples.
    EXPECT_EQ(det.runChangeDetector(true), 0);  // the first measurement is the reference
    EXPECT_TRUE(src->lastFromStream);
    EXPECT_EQ(det.frameCount(), static_cast<int>(Bins::kRate / 64 / 3));
    ASSERT_NE(det.reference(), nullptr);
    ASSERT_NE(det.getLastCapture(), nullptr);
    EXPECT_EQ(det.getLastCapture()->length, static_cast<uint32_t>(det.frameCount() * 64));
    tone = true;
    EXPECT_EQ(det.runChangeDetector(true), 1);
    auto ev = drain([&] { return det.popDetection(); });
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]->centre, bin_to_frequency(Bins::kRate, Bins::kCentre, 64, 40));
    // updateReference raises the reference to the tone: it no longer stands out.
    det.updateReference();
    // Once it takes in the tone, the reference in bin 40 rises above −20 dB.
    EXPECT_GT(det.reference()->average[40], -20.0f);
    // Every capture is now empty: a run reports 0 and leaves the existing activity in place,
    // neither ended nor changed.
    src->shortBy = det.getLastCapture()->length;  // empty captures change nothing
    EXPECT_EQ(det.runChangeDetector(true), 0);
    EXPECT_EQ(det.activityCount(), 1);
}

}  // namespace
