/*
 * Each pass pulls M * F * B samples from the source and runs them through the polyphase bank, F
 * frames per statistics block. For every band it scores the Rayleigh test per block and averages
 * level, score and score deviation over the B blocks. updateDetections turns those averages into
 * per-band active flags and noise estimates, then keeps, moves or ends the existing activities and
 * starts new ones on free active runs, queueing each change as an event. m_activityOf maps bands
 * to activities without owning them, m_activities owns them, and endActivity clears both. setRx
 * must come before a pass can read samples or a sample rate.
 */
#include "dsp/spectrumblock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/clock.h"

int SpectrumBlock::tapsForBands(int bands) {
    if (bands <= 0) return 0;
    // From 64 bands up the answer is 16 taps.
    if (16 * static_cast<int64_t>(bands) > 1023) return 16;
    int t = 24;
    while (static_cast<int64_t>(bands) * t < 1024) t += 8;
    return t;
}

SpectrumBlock::SpectrumBlock(int64_t centreHz, int bands) : m_centre(centreHz), m_bands(bands) {
    if (!validBandCount(bands)) {
        fprintf(stderr, "%s() refuses %d bands (%d to %d)\n", "SpectrumBlock::SpectrumBlock(int64_t, int)", bands,
                kMinBands, kMaxBands);
        fflush(stderr);
        // A refused count leaves every vector empty and m_ready false, so every pass and update
        // answers 0.
        m_bands = 0;
        return;
    }
    m_taps = tapsForBands(bands);
    printf("%s() using %d taps x %d bands\n", "SpectrumBlock::SpectrumBlock(int64_t, int)", m_taps, m_bands);
    fflush(stdout);
    m_activityOf.assign(m_bands, nullptr);
    m_records.assign(m_bands, BandRecord());
    m_bank.reset(new PolyphaseFilterBank(m_bands, m_taps));
    // The default is F = 128 frames per block and B = 32 blocks per pass.
    m_ready = m_bank->isReady() && setFrameCounts(128, 32);
}

SpectrumBlock::~SpectrumBlock() {
    clearDetections();
}

uint32_t SpectrumBlock::samplesPerPass() const {
    return static_cast<uint32_t>(static_cast<uint64_t>(m_bands) * m_f * m_b);
}

bool SpectrumBlock::setFrameCounts(int f, int b) {
    if (m_bands <= 0 || f < 1 || b < 1) return false;
    const uint64_t n = static_cast<uint64_t>(m_bands) * f * b;
    if (n > kMaxBlockSamples) return false;
    m_f = f;
    m_b = b;
    // Scores and statistics are rebuilt because their sizes depend on B and F. Band records and
    // activities are kept.
    m_scoreMatrix.assign(static_cast<size_t>(b) * m_bands, 0.0f);
    m_stats.clear();
    for (int k = 0; k < m_bands; ++k) m_stats.emplace_back(new BandStatistics(f));
    m_bandLevel.assign(m_bands, 0.0f);
    m_bandScore.assign(m_bands, 0.0f);
    m_bandDeviation.assign(m_bands, 0.0f);
    m_bandEvaluated.assign(m_bands, 0);
    return true;
}

void SpectrumBlock::setRx(std::unique_ptr<SpectrumSource> source) {
    // A second source or a null one is ignored, and the sample rate is read only once.
    if (m_source || !source) return;
    m_source = std::move(source);
    m_sampleRate = m_source->sampleRate();
}

void SpectrumBlock::addIgnoreRange(int64_t fromHz, int64_t toHz) {
    if (m_bands <= 0) return;
    // For example, centre 1000000, rate 100000 and 10 bands give lo 950000 and w 10000. The range
    // 962000 to 985000 then gives first 1 and last 3, and the loop below marks bands 1 and 2.
    const int64_t lo = m_centre - m_sampleRate / 2;
    const int64_t hi = m_centre + m_sampleRate / 2;
    const int64_t w = m_sampleRate / m_bands;
    if (w <= 0 || fromHz > hi || toHz < lo) return;
    const int64_t first = (std::max(fromHz, lo) - lo) / w;
    const int64_t last = (std::min(toHz, hi) - lo) / w;
    for (int64_t k = std::max<int64_t>(first, 0); k < last && k < m_bands; ++k) m_records[k].ignored = true;
}

int SpectrumBlock::runDetections() {
    const uint32_t n = samplesPerPass();
    if (!m_ready || n == 0 || !m_source || !m_source->isValid()) return 0;
    std::fill(m_bandLevel.begin(), m_bandLevel.end(), 0.0f);
    std::fill(m_bandScore.begin(), m_bandScore.end(), 0.0f);
    std::fill(m_bandDeviation.begin(), m_bandDeviation.end(), 0.0f);

    CpxBlockPtr capture(m_source->take(static_cast<uint64_t>(m_centre), n, false));
    // The capture must hold float samples and at least n of them; otherwise the pass gives 0.
    if (!capture || !capture->floatdata || !capture->samples || capture->length < n) return 0;

    const TYPECPX* in = capture->cpx();
    for (int b = 0; b < m_b; ++b) {
        for (int f = 0; f < m_f; ++f) {
            // Each frame takes M input samples and gives one output per band, so after F * B
            // frames `in` has moved exactly n samples.
            m_bank->process(in);
            in += m_bands;
            const TYPECPX* out = m_bank->output();
            // Every band gathers its power so that ignored bands keep a level;
            // only the others are tested.
            for (int k = 0; k < m_bands; ++k) m_stats[k]->addSample(&out[k]);
        }
        for (int k = 0; k < m_bands; ++k) {
            BandStatistics& st = *m_stats[k];
            m_bandLevel[k] += st.levelDb();
            if (!m_records[k].ignored) {
                const float p = st.rayleighTest();
                // This maps the test value p to a score below 100. p = 10 gives about 25.9, and
                // the 15 threshold below corresponds to p of about 5.4.
                const float score = 100.0f * (1.0f - std::exp(-3.0f * p / 100.0f));
                m_bandScore[k] += score;
                m_scoreMatrix[static_cast<size_t>(k) * m_b + b] = score;
            }
            // Statistics are reset after every block so each block's test covers only its own F
            // samples.
            st.reset();
        }
    }
    capture.reset();

    for (int k = 0; k < m_bands; ++k) {
        // Levels are averaged over the B blocks for every band, ignored ones included.
        m_bandLevel[k] /= m_b;
        if (m_records[k].ignored) {
            m_bandEvaluated[k] = 0;
            continue;
        }
        m_bandScore[k] /= m_b;
        double sum = 0.0;
        for (int b = 0; b < m_b; ++b) {
            const double d = m_scoreMatrix[static_cast<size_t>(k) * m_b + b] - m_bandScore[k];
            sum += d * d;
        }
        // The population standard deviation of the band's B per-block scores.
        m_bandDeviation[k] = static_cast<float>(std::sqrt(sum / m_b));
        m_bandEvaluated[k] = 1;
    }
    std::unique_ptr<bool[]> flags(new bool[m_bands]);
    for (int k = 0; k < m_bands; ++k) flags[k] = m_bandEvaluated[k] != 0;
    return updateDetections(m_bandLevel.data(), flags.get(), m_bandScore.data(), m_bandDeviation.data());
}

void SpectrumBlock::report(SpectrumActivity* a) {
    // Multi-band activities report the midpoint of their run.
    a->report(m_sampleRate, static_cast<uint64_t>(m_centre), m_bands, &m_events, ActivityCentre::RunCentre);
}

void SpectrumBlock::endActivity(SpectrumActivity* a, uint64_t now) {
    a->end(now);
    report(a);
    // The slots are cleared before remove_if destroys the activity, so no band keeps a pointer to
    // it.
    for (SpectrumActivity*& slot : m_activityOf)
        if (slot == a) slot = nullptr;
    m_activities.remove_if([a](const std::unique_ptr<SpectrumActivity>& p) { return p.get() == a; });
}

int SpectrumBlock::updateDetections(const float* levels, const bool* evaluated, const float* scores,
                                    const float* deviations) {
    if (!m_ready) return 0;
    const uint64_t now = static_cast<uint64_t>(nowMs());
    const int m = m_bands;

    // Band decisions; the edge bands stay inactive.
    for (int i = 1; i < m - 1; ++i) {
        // Bands 0 and M - 1 are never visited here, so their records stay inactive.
        BandRecord& r = m_records[i];
        r.level = levels[i];
        if (r.ignored) {
            r.active = false;
            // The noise tracks the new level with weight 0.9. For example, noise -140 and level
            // -100 give -104.
            r.noise = static_cast<float>(0.1 * r.noise + 0.9 * r.level);
        } else if (evaluated[i] || !r.noiseInitialised) {
            // A band is active when its average score exceeds 15 or its score deviation exceeds
            // 20.
            if (scores[i] > 15.0f || deviations[i] > 20.0f) {
                r.active = true;
            } else {
                r.active = false;
                r.noise = static_cast<float>(0.1 * r.noise + 0.9 * r.level);
                r.noiseInitialised = true;
            }
        }
    }

    // Existing activities.
    for (int i = 0; i < m; ++i) {
        // An activity holding several bands is visited once for each slot that still points to it.
        // A visit after the first finds the same bands again and changes nothing.
        SpectrumActivity* p = m_activityOf[i];
        if (!p) continue;
        bool anyActive = false;
        // An inactive band loses its slot, but the activity's first and last bins stay as they
        // were.
        for (int b = std::max(p->firstBin(), 0); b <= p->lastBin() && b < m; ++b) {
            if (m_records[b].active)
                anyActive = true;
            else if (m_activityOf[b] == p)
                m_activityOf[b] = nullptr;
        }
        if (anyActive) continue;
        // A single-band activity whose band went quiet moves to a free active neighbour, the lower
        // one first, and reports UPDATE.
        if (p->firstBin() == p->lastBin()) {
            const int b = p->firstBin();
            // A move onto a band that another activity holds would leave
            // that one without its band: the moving activity ends instead.
            int to = -1;
            if (b - 1 >= 0 && m_records[b - 1].active && !m_activityOf[b - 1])
                to = b - 1;
            else if (b + 1 < m && m_records[b + 1].active && !m_activityOf[b + 1])
                to = b + 1;
            if (to >= 0) {
                m_activityOf[to] = p;
                p->updateBins(to, to);
                report(p);
                continue;
            }
        }
        // An activity with no active band left and no free neighbour to move to ends with an ENDED
        // event.
        endActivity(p, now);
    }

    // New activities.
    for (int j = 0; j < m;) {
        // Only bands that are active and not held can start a new activity.
        if (!m_records[j].active || m_activityOf[j]) {
            ++j;
            continue;
        }
        int k = j;
        while (k + 1 < m && m_records[k + 1].active && !m_activityOf[k + 1]) ++k;
        m_activities.emplace_back(new SpectrumActivity());
        SpectrumActivity* a = m_activities.back().get();
        // The activity's level is the loudest band of the run and its noise the quietest band
        // noise. The start values -200 and 200 are replaced by the first band's values.
        float level = -200.0f;
        float noise = 200.0f;
        for (int b = j; b <= k; ++b) {
            m_activityOf[b] = a;
            level = std::max(level, m_records[b].level);
            noise = std::min(noise, m_records[b].noise);
        }
        a->setLevels(level, noise);
        a->setBins(j, k);
        a->start(now);
        report(a);
        // Band k + 1 is inactive, held or past the end, so skipping it loses no run.
        j = k + 2;
    }
    // Counts every waiting event, including any from earlier passes that were never popped.
    return static_cast<int>(m_events.size());
}

ActivityEvent* SpectrumBlock::popDetection() {
    if (m_events.empty()) return nullptr;
    // The event came from calloc, so the caller frees it with free().
    ActivityEvent* e = m_events.front();
    m_events.pop_front();
    return e;
}

// Runs from the destructor too, so events never popped are freed there.
void SpectrumBlock::clearDetections() { free_activity_events(m_events); }
