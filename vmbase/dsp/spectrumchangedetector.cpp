/*
 * Measures a receiver's band as an N-bin spectrum and turns rises above a stored reference into
 * queued activity events. measure takes a block from the SpectrumSource, and computeSpectrum
 * averages FFT magnitudes over m_frames frames. runChangeDetector then either adopts that first
 * profile as the reference or passes it to detectChanges. detectChanges shares the per-bin arrays
 * m_ignored, m_frozenUntil and m_activityOf with addIgnoreRange, freezeFor and endActivity, and
 * each change it reports lands on m_events for popDetection. m_activities owns the activities;
 * m_activityOf only points into it.
 */
#include "dsp/spectrumchangedetector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/fftwmt.h"

SpectrumChangeDetector::SpectrumChangeDetector(uint64_t centreHz, int bins) : m_centre(centreHz), m_bins(bins) {
    // A refused count leaves m_bins at 0 and every per-bin vector empty, so isReady is false and
    // measurementSize, detectChanges and addIgnoreRange return early.
    if (!validBinCount(bins)) {
        fprintf(stderr, "%s() refuses %d bins (%d to %d)\n", "SpectrumChangeDetector::SpectrumChangeDetector", bins,
                kMinBins, kMaxBins);
        fflush(stderr);
        m_bins = 0;
        return;
    }
    m_ignored.assign(m_bins, 0);
    // A bin is frozen only while now < m_frozenUntil, so stamping the construction time leaves no
    // bin frozen.
    m_frozenUntil.assign(m_bins, static_cast<uint64_t>(nowMs()));
    m_activityOf.assign(m_bins, nullptr);
}

SpectrumChangeDetector::~SpectrumChangeDetector() {
    clearDetections();
    releasePlan();
}

void SpectrumChangeDetector::setRx(std::unique_ptr<SpectrumSource> source) {
    // A second source, or a null one, is ignored, and the rate is read only here.
    if (m_source || !source) return;
    m_source = std::move(source);
    m_sampleRate = m_source->sampleRate();
}

void SpectrumChangeDetector::setFrameCount(int frames) {
    m_frames = frames > 0 ? frames : 0;
    // Clearing m_fftSize makes the next makePlan build a fresh plan.
    m_fftSize = 0;
}

void SpectrumChangeDetector::setReference(const SpectrumProfile& p) {
    // A profile with another bin count leaves the reference unchanged, as does a detector that
    // refused its bins; otherwise the profile is copied.
    if (p.bins != m_bins || m_bins == 0) return;
    m_reference.reset(new SpectrumProfile(p));
}

void SpectrumChangeDetector::releasePlan() {
    if (m_plan) FFTWMT::instance().PlanFree(m_plan);
    m_plan = nullptr;
    if (m_fftIn) fftwf_free(m_fftIn);
    if (m_fftOut) fftwf_free(m_fftOut);
    m_fftIn = m_fftOut = nullptr;
    m_fftSize = 0;
}

bool SpectrumChangeDetector::makePlan() {
    // The plan and buffers are reused while they match the current bin count.
    if (m_fftSize == m_bins && m_plan) return true;
    releasePlan();
    m_fftIn = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * m_bins));
    m_fftOut = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * m_bins));
    // A partial allocation is freed and m_fftSize stays 0, so the next call tries again.
    if (!m_fftIn || !m_fftOut) {
        releasePlan();
        return false;
    }
    m_plan = FFTWMT::instance().PlanCreate(m_bins, m_fftIn, m_fftOut, -1);
    if (!m_plan) {
        releasePlan();
        return false;
    }
    m_fftSize = m_bins;
    return true;
}

bool SpectrumChangeDetector::computeSpectrum(const CpxBlock* block, float* average, float* peak) {
    if (!block || !block->samples || !block->floatdata || !average || !peak || m_bins == 0 || m_frames <= 0)
        return false;
    if (!makePlan()) return false;
    const int n = m_bins;
    std::vector<float> sum(n, 0.0f);
    // Peaks start at a tiny positive value so that the log10 below stays finite for a bin that is
    // zero in every frame.
    for (int i = 0; i < n; ++i) peak[i] = 1.1754944e-38f;
    const TYPECPX* in = block->cpx();
    const uint64_t length = block->length;
    for (int f = 0; f < m_frames; ++f) {
        // Frame f covers samples f*n to f*n+n-1, and anything past the block's length is
        // zero-padded. Example: n 1000, length 2500: frame 2 copies 500 samples and zeroes 500,
        // and frame 3 is all zeros.
        const uint64_t from = static_cast<uint64_t>(f) * n;
        const uint64_t have = from < length ? std::min<uint64_t>(n, length - from) : 0;
        if (have) memcpy(m_fftIn, in + from, sizeof(TYPECPX) * have);
        if (have < static_cast<uint64_t>(n)) memset(m_fftIn + have, 0, sizeof(TYPECPX) * (n - have));
        fftwf_execute(m_plan);
        for (int j = 0; j < n; ++j) {
            // Rotating by n/2 puts the most negative frequency at index 0 and DC at n/2; for n 4,
            // j 0 reads output 2 and j 2 reads output 0.
            const TYPECPX& x = m_fftOut[(j + n / 2) % n];
            const float m = std::sqrt(x.re * x.re + x.im * x.im);
            sum[j] += m;
            if (m > peak[j]) peak[j] = m;
        }
    }
    // Magnitudes are scaled by 1/n, and the average is also divided by the frame count; the 1e-12
    // keeps log10 of a silent bin finite.
    const float factor = (1.0f / n) / m_frames;
    for (int j = 0; j < n; ++j) {
        average[j] = static_cast<float>(20.0 * std::log10(static_cast<double>(sum[j] * factor) + 1e-12));
        peak[j] = 20.0f * std::log10(peak[j] / n);
    }
    return true;
}

uint32_t SpectrumChangeDetector::measurementSize(int framesDivisor) {
    if (m_bins == 0) return 0;
    // Frames are derived only when none are set, as rate / bins / divisor, capped so that
    // frames*bins fits kMaxBlockSamples. Example: 2 MHz, 1000 bins, divisor 5 gives 400 frames.
    // The value stays in m_frames, so a later divisor has no effect until setFrameCount clears it.
    if (m_frames == 0) {
        const int64_t f = m_sampleRate / m_bins / framesDivisor;
        // A capture stays within the largest block a request may make.
        const int64_t most = static_cast<int64_t>(kMaxBlockSamples / static_cast<uint64_t>(m_bins));
        m_frames = static_cast<int>(std::max<int64_t>(0, std::min(f, most)));
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(m_frames) * m_bins);
}

std::unique_ptr<SpectrumProfile> SpectrumChangeDetector::measure(int framesDivisor, CpxBlockPtr* capture) {
    if (!m_source || !m_source->isValid()) return nullptr;
    const uint32_t n = measurementSize(framesDivisor);
    if (n == 0) return nullptr;
    CpxBlockPtr block(m_source->take(m_centre, n, true));
    if (!block || block->length == 0) return nullptr;
    std::unique_ptr<SpectrumProfile> p(new SpectrumProfile(m_bins));
    // The capture is handed out only when a profile was computed from it.
    if (!computeSpectrum(block.get(), p->average.data(), p->peak.data())) return nullptr;
    *capture = std::move(block);
    return p;
}

void SpectrumChangeDetector::updateReference() {
    CpxBlockPtr capture;
    // Here the reference only rises: each bin keeps the larger of its stored and its new average
    // and peak.
    std::unique_ptr<SpectrumProfile> p = measure(5, &capture);
    if (!p) return;
    if (!m_reference) {
        m_reference = std::move(p);
        return;
    }
    for (int i = 0; i < m_bins; ++i) {
        m_reference->average[i] = std::max(m_reference->average[i], p->average[i]);
        m_reference->peak[i] = std::max(m_reference->peak[i], p->peak[i]);
    }
}

int SpectrumChangeDetector::runChangeDetector(bool decayReference) {
    CpxBlockPtr capture;
    std::unique_ptr<SpectrumProfile> p = measure(3, &capture);
    if (!p) return 0;
    m_lastCapture = std::move(capture);
    // The first measurement only becomes the reference, so no bin can be up yet.
    if (!m_reference) {
        m_reference = std::move(p);
        return 0;
    }
    // Answers the count of all queued events, including earlier ones not yet popped.
    return detectChanges(*p, *m_reference, decayReference);
}

void SpectrumChangeDetector::report(SpectrumActivity* a) {
    a->report(m_sampleRate, m_centre, m_bins, &m_events, ActivityCentre::PeakBin);
}

void SpectrumChangeDetector::endActivity(SpectrumActivity* a, uint64_t now) {
    // The end is reported before the unique_ptr is removed, because removing it destroys the
    // activity; the slots are cleared first so that none keeps the pointer.
    a->end(now);
    report(a);
    for (SpectrumActivity*& slot : m_activityOf)
        if (slot == a) slot = nullptr;
    m_activities.remove_if([a](const std::unique_ptr<SpectrumActivity>& p) { return p.get() == a; });
}

int SpectrumChangeDetector::detectChanges(const SpectrumProfile& c, SpectrumProfile& r, bool decayReference) {
    const int n = m_bins;
    if (n == 0 || c.bins != n || r.bins != n) return static_cast<int>(m_events.size());
    // Example: current -70 dB against reference -85 dB with threshold 10 is up.
    const float t = m_threshold;
    const uint64_t now = static_cast<uint64_t>(nowMs());
    // An ignored bin takes part in nothing, so it is never up.
    auto up = [&](int i) { return !m_ignored[i] && c.average[i] > r.average[i] + t; };
    auto frozen = [&](int i) { return now < m_frozenUntil[i]; };

    // Decay only lowers the reference, and only in unfrozen bins. Example: reference -80 dB and
    // current -90 dB give -86 dB.
    if (decayReference) {
        for (int i = 0; i < n; ++i)
            if (!frozen(i) && c.average[i] < r.average[i])
                r.average[i] = static_cast<float>(0.4 * r.average[i] + 0.6 * c.average[i]);
    }

    // Existing activities.
    for (int i = 0; i < n;) {
        SpectrumActivity* p = m_activityOf[i];
        if (!p || frozen(i)) {
            ++i;
            continue;
        }
        const int first = std::max(p->firstBin(), 0);
        const int last = std::min(p->lastBin(), n - 1);
        int count = 0;
        int peakBin = first;
        float peak = first <= last ? c.average[first] : -200.0f;
        for (int b = first; b <= last; ++b) {
            if (!up(b)) continue;
            ++count;
            if (c.average[b] > peak) {
                peak = c.average[b];
                peakBin = b;
            }
        }
        // A one-bin activity whose bin fell moves to a free, up neighbour instead of ending. The
        // left neighbour wins when both are up.
        if (count == 0 && first == last && first == p->lastBin()) {
            const int b = first;
            int to = -1;
            if (b - 1 >= 0 && up(b - 1) && !m_activityOf[b - 1])
                to = b - 1;
            else if (b + 1 < n && up(b + 1) && !m_activityOf[b + 1])
                to = b + 1;
            if (to >= 0) {
                // The activity leaves its bin: the bin's slot no longer names it.
                for (SpectrumActivity*& slot : m_activityOf)
                    if (slot == p) slot = nullptr;
                m_activityOf[to] = p;
                m_frozenUntil[to] = now;
                p->updateBins(to, to);
                report(p);
                ++i;
                continue;
            }
        }
        // With no up bin left, the activity ends, and the scan skips past its last bin and the bin
        // after it.
        if (count == 0) {
            const int next = p->lastBin() + 2;
            endActivity(p, now);
            i = std::max(i + 1, next);
            continue;
        }
        bool grew = false;
        // Growth claims free, up bins outward, stamping each one, and stops at a bin owned by
        // another activity.
        for (int b = p->firstBin() - 1; b >= 0 && !m_activityOf[b] && up(b); --b) {
            m_activityOf[b] = p;
            m_frozenUntil[b] = now;
            p->setFirstBin(b);
            if (c.average[b] > peak) {
                peak = c.average[b];
                peakBin = b;
            }
            grew = true;
        }
        for (int b = p->lastBin() + 1; b < n && !m_activityOf[b] && up(b); ++b) {
            m_activityOf[b] = p;
            m_frozenUntil[b] = now;
            p->setLastBin(b);
            if (c.average[b] > peak) {
                peak = c.average[b];
                peakBin = b;
            }
            grew = true;
        }
        if (grew) {
            p->setPeak(peakBin, peak);
            p->setLevels(peak, r.average[peakBin]);
            report(p);
            // Bin lastBin+1 stopped the growth, so it is not up or is owned, and the scan resumes
            // after it.
            i = std::max(i + 1, p->lastBin() + 2);
        } else {
            ++i;
        }
    }

    // New activities.
    for (int i = 0; i < n;) {
        // A new activity starts at a free, unfrozen, up bin and takes the whole run of free up
        // bins after it; only its first bin is checked for freezing.
        if (m_ignored[i] || frozen(i) || m_activityOf[i] || !up(i)) {
            ++i;
            continue;
        }
        int k = i;
        while (k + 1 < n && !m_activityOf[k + 1] && up(k + 1)) ++k;
        m_activities.emplace_back(new SpectrumActivity());
        SpectrumActivity* a = m_activities.back().get();
        float peak = -200.0f;
        int peakBin = i;
        // The noise level is the lowest reference average in the run.
        float noise = 200.0f;
        for (int b = i; b <= k; ++b) {
            m_activityOf[b] = a;
            m_frozenUntil[b] = now;
            if (c.average[b] > peak) {
                peak = c.average[b];
                peakBin = b;
            }
            noise = std::min(noise, r.average[b]);
        }
        a->setPeak(peakBin, peak);
        a->setLevels(peak, noise);
        a->setBins(i, k);
        a->start(now);
        // A run of three or more bins narrows to the smallest span centred on its middle bin whose
        // two edges average more than the threshold below the peak. Example: bins 10 to 16 give
        // half 3 and mid 13. Step s 0 tests bin 13, and s 1 tests bins 12 and 14. If no step
        // qualifies, the whole run stays.
        if (k - i > 1) {
            const int half = (k - i) / 2;
            const int mid = i + half;
            for (int s = 0; s < half; ++s) {
                if (peak - (c.average[mid + s] + c.average[mid - s]) / 2.0f > t) {
                    a->setBins(mid - s, mid + s);
                    break;
                }
            }
        }
        report(a);
        // Bin k+1 is not up or is owned, so the scan resumes at k+2.
        i = k + 2;
    }
    return static_cast<int>(m_events.size());
}

bool SpectrumChangeDetector::addIgnoreRange(int64_t fromHz, int64_t toHz) {
    if (m_sampleRate == 0 || m_bins == 0) return false;
    const int64_t centre = static_cast<int64_t>(m_centre);
    // The band spans centre ± rate/2 in bins of rate/bins Hz. Bins first to last-1 of the clipped
    // range are ignored for good. Example: centre 100 MHz, rate 2 MHz, 1000 bins gives 2000 Hz
    // bins from 99 MHz, and 99.01 to 99.02 MHz ignores bins 5 to 9.
    const int64_t lo = centre - m_sampleRate / 2;
    const int64_t hi = centre + m_sampleRate / 2;
    const int64_t w = m_sampleRate / m_bins;
    // A range wholly outside the band is accepted and ignores nothing.
    if (w <= 0 || fromHz > hi || toHz < lo) return true;
    const int64_t first = (std::max(fromHz, lo) - lo) / w;
    const int64_t last = (std::min(toHz, hi) - lo) / w;
    for (int64_t k = std::max<int64_t>(first, 0); k < last && k < m_bins; ++k) m_ignored[k] = 1;
    return true;
}

void SpectrumChangeDetector::freezeFor(uint64_t activityId, uint64_t durationMs) {
    // The first bin owned by that id fixes the range, and its bins plus one on each side are
    // frozen for durationMs. An unknown id changes nothing.
    for (int i = 0; i < m_bins; ++i) {
        SpectrumActivity* p = m_activityOf[i];
        if (!p || static_cast<uint64_t>(p->id()) != activityId) continue;
        const uint64_t until = static_cast<uint64_t>(nowMs()) + durationMs;
        const int from = std::max(p->firstBin() - 1, 0);
        const int to = std::min(p->lastBin() + 1, m_bins - 1);
        for (int b = from; b <= to; ++b) m_frozenUntil[b] = until;
        return;
    }
}

ActivityEvent* SpectrumChangeDetector::popDetection() {
    if (m_events.empty()) return nullptr;
    // A popped event leaves the queue, so clearDetections no longer frees it.
    ActivityEvent* e = m_events.front();
    m_events.pop_front();
    return e;
}

void SpectrumChangeDetector::clearDetections() { free_activity_events(m_events); }
